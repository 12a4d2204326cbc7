#include "peripherals/flash_wrapper.hpp"

#include "timing/model.hpp"

namespace rm46::sim {

namespace {
using namespace fw;
using A = Access;
constexpr uint32_t kAll = ~0u;
// Offsets and FRDCNTL's fields: SPNU499, flash wrapper chapter. The bank and pump registers are
// storage (a read-only start-up leaves them at reset), every bit kept; FBPRDY and FCFG_BANK
// report the hardware's state and read 0 on the board.
constexpr RegDef kRegs[] = {
    {FRDCNTL, "FRDCNTL", kFrdcntlReset, 0xF11, A::ReadWrite, RegDef::kSelf, RegDef::kOnWrite},  // RWAIT, ASWSTEN, ENPIPE
    {FEDACTRL1, "FEDACTRL1", 0, kAll},
    {FEDACSTATUS, "FEDACSTATUS", 0, kAll, A::W1C},
    {FBAC, "FBAC", 0, kAll},
    {FBFALLBACK, "FBFALLBACK", 0, kAll},
    {FBPRDY, "FBPRDY", 0, 0, A::ReadOnly},
    {FPAC1, "FPAC1", 0, kAll},
    {FPAC2, "FPAC2", 0, kAll},
    {FMAC, "FMAC", 0, kAll},
    {FSM_WR_ENA, "FSM_WR_ENA", 0, kAll},
    {EEPROM_CONFIG, "EEPROM_CONFIG", 0, kAll},
    {FCFG_BANK, "FCFG_BANK", 0, 0, A::ReadOnly},
};
}  // namespace

FlashWrapper::FlashWrapper(BoardContext& ctx) : Peripheral(ctx, "flash wrapper", kBase, 0x1000, kRegs) {}

void FlashWrapper::reset() {
  Peripheral::reset();
  if (ctx_.model) ctx_.model->setFlashReadControl(frdcntl());
}

bool FlashWrapper::onWrite(const RegDef&, RegWrite& w) {  // FRDCNTL
  ctx_.model->setFlashReadControl(w.next);
  return true;
}

}  // namespace rm46::sim
