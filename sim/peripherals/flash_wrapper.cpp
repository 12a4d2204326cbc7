#include "peripherals/flash_wrapper.hpp"

#include "timing/model.hpp"

namespace rm46::sim {

namespace {
using namespace fw;
constexpr RegDef kRegs[] = {
    {FRDCNTL, "FRDCNTL", kFrdcntlReset}, {FEDACTRL1, "FEDACTRL1", 0}, {FEDACSTATUS, "FEDACSTATUS", 0},
    {FBAC, "FBAC", 0},                   {FBFALLBACK, "FBFALLBACK", 0}, {FBPRDY, "FBPRDY", 0},
    {FPAC1, "FPAC1", 0},                 {FPAC2, "FPAC2", 0},         {FMAC, "FMAC", 0},
    {FSM_WR_ENA, "FSM_WR_ENA", 0},       {EEPROM_CONFIG, "EEPROM_CONFIG", 0},
    {FCFG_BANK, "FCFG_BANK", 0},
};
}  // namespace

FlashWrapper::FlashWrapper(BoardContext& ctx)
    : Peripheral("flash wrapper", kBase, 0x1000, kRegs), ctx_(ctx), store_(kRegs) {}

void FlashWrapper::reset() {
  store_.reset();
  if (ctx_.model) ctx_.model->setFlashReadControl(frdcntl());
}

bool FlashWrapper::read(uint32_t off, uint32_t& value) {
  return store_.read(off, value);
}

bool FlashWrapper::write(uint32_t off, uint32_t value) {
  uint32_t* r = store_.find(off);
  if (!r) return false;
  if (off == FCFG_BANK) return true;  // read-only
  if (off == FEDACSTATUS) {           // flags: write 1 to clear
    *r &= ~value;
    return true;
  }
  *r = value;
  if (off == FRDCNTL) ctx_.model->setFlashReadControl(*r);
  return true;
}

}  // namespace rm46::sim
