#pragma once
// Flash wrapper (0xFFF87000): read wait states for the timing model; the rest is storage.
#include "peripherals/peripheral.hpp"

namespace rm46::sim {

namespace fw {
inline constexpr uint32_t kBase = 0xFFF87000u;
inline constexpr uint32_t FRDCNTL = 0x000, FEDACTRL1 = 0x008, FEDACSTATUS = 0x01C, FBAC = 0x03C,
                          FBFALLBACK = 0x040, FBPRDY = 0x044, FPAC1 = 0x048, FPAC2 = 0x04C,
                          FMAC = 0x050, FSM_WR_ENA = 0x288, EEPROM_CONFIG = 0x2B8, FCFG_BANK = 0x400;
inline constexpr uint32_t kFrdcntlReset = 0x00000F00u;
inline constexpr unsigned kRwaitShift = 8;
}  // namespace fw

class FlashWrapper : public Peripheral {
 public:
  explicit FlashWrapper(BoardContext& ctx);
  void reset() override;
  unsigned rwait() const { return (frdcntl() >> fw::kRwaitShift) & 0xF; }
  uint32_t frdcntl() const { return reg(fw::FRDCNTL); }

 protected:
  bool onWrite(const RegDef& r, RegWrite& w) override;
};

}  // namespace rm46::sim
