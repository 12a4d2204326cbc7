#pragma once
// The emulated core's registers as the timing model, the intercepts and the API read and write them.
#include <unicorn/unicorn.h>

#include <cstdint>

#include "timing/model.hpp"

namespace rm46::sim {

class Registers final : public timing::CpuView {
 public:
  explicit Registers(uc_engine* uc) : uc_(uc) {}

  uint32_t reg(unsigned n) const override { return read(kIds[n & 15]); }  // r0..r15 of the current mode
  uint32_t cpsr() const override { return read(UC_ARM_REG_CPSR); }
  uint32_t fpscr() const override { return read(UC_ARM_REG_FPSCR); }
  uint32_t fpexc() const { return read(UC_ARM_REG_FPEXC); }
  uint32_t pc() const { return read(UC_ARM_REG_PC); }

  void setReg(unsigned n, uint32_t v) { write(kIds[n & 15], v); }
  void setCpsr(uint32_t v) { write(UC_ARM_REG_CPSR, v); }
  void setSpsr(uint32_t v) { write(UC_ARM_REG_SPSR, v); }
  void setLr(uint32_t v) { write(UC_ARM_REG_LR, v); }
  void setPc(uint32_t v) { write(UC_ARM_REG_PC, v); }

  // A CP15 register the emulator itself keeps (SCTLR, CPACR, TPIDRURO, ...).
  uint32_t cp15(uint8_t crn, uint8_t crm, uint8_t opc1, uint8_t opc2) const;
  void setCp15(uint8_t crn, uint8_t crm, uint8_t opc1, uint8_t opc2, uint32_t value);

  // The SP banked for `mode` (a mode the core implements), read in that mode with everything else
  // of the CPSR kept, and the CPSR put back: the emulator shows only the current mode's registers.
  // In User mode: the current SP.
  uint32_t bankedSp(uint32_t mode) const;

  // The local exclusive monitor as the emulator keeps it, which it does not show: LDREX opens it
  // at its address, STREX (whether it stores or not) and CLREX close it. The emulator's STREX
  // accesses memory only when the monitor is open at its address.
  struct Monitor {
    bool open = false;
    uint32_t addr = 0;
  };
  Monitor& exclusive() { return monitor_; }

 private:
  uint32_t read(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
  }
  void write(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }

  static constexpr int kIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                   UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                   UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                   UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC};
  uc_engine* uc_;
  Monitor monitor_;
};

}  // namespace rm46::sim
