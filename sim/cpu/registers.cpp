/*
 * Reads and writes CP15 registers through the engine's generic coprocessor id, turning a refusal
 * into an exception, and reads another mode's stack pointer by switching the CPSR to that mode for
 * the read.
 */
#include "cpu/registers.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "cpu/arm.hpp"
#include "cpu/cp_reg.hpp"

namespace rm46::sim {

uint32_t Registers::cp15(uint8_t crn, uint8_t crm, uint8_t opc1, uint8_t opc2) const {
  uc_arm_cp_reg r = cp15Reg(crn, crm, opc1, opc2);
  if (uc_err e = uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r); e != UC_ERR_OK)
    throw std::runtime_error(fmt::format("emulator: read a CP15 register: {}", uc_strerror(e)));
  return uint32_t(r.val);
}

void Registers::setCp15(uint8_t crn, uint8_t crm, uint8_t opc1, uint8_t opc2, uint32_t value) {
  uc_arm_cp_reg r = cp15Reg(crn, crm, opc1, opc2, value);
  if (uc_err e = uc_reg_write(uc_, UC_ARM_REG_CP_REG, &r); e != UC_ERR_OK)
    throw std::runtime_error(fmt::format("emulator: write a CP15 register: {}", uc_strerror(e)));
}

uint32_t Registers::bankedSp(uint32_t mode) const {
  uint32_t cpsr = this->cpsr();
  // From User mode nothing reads another mode's SP (SRS is undefined there)
  const uint32_t now = cpsr & arm::kPsrModeMask;
  if (now == mode || now == arm::kUsr) return reg(13);
  // Only the mode bits are replaced: for mode 0x12 a CPSR of 0x600001D3 becomes 0x600001D2. The
  // engine then shows that mode's SP, until the saved CPSR is written back.
  uint32_t other = (cpsr & ~arm::kPsrModeMask) | mode, sp = 0;
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &other);
  uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
  return sp;
}

}  // namespace rm46::sim
