/*
 * Sorts instructions into flags by their bits, and turns decoded bits back into memory bytes. The
 * tests in flagsOf() are independent, so one instruction can carry several flags.
 */
#include "cpu/instr.hpp"

#include "cpu/arm.hpp"
#include "cpu/prechecks.hpp"

namespace rm46::sim::instr {

uint16_t flagsOf(uint32_t raw, bool thumb, uint8_t size, uint32_t sctlr, const AccessPlan& plan) {
  uint16_t f = 0;
  arm::Cp15Op op = arm::decodeCp15(raw, thumb, size);
  // crm is not tested, so c9 registers outside the PMU get the flag too; Cp15::pmuAccess() leaves
  // those to the emulator.
  if (op.valid && op.opc1 == 0 && op.crn == 9) f |= kPmu;
  if (op.valid && op.read && op.opc1 == 0 && op.crn == 0 && op.crm == 0 &&
      (op.opc2 == 0 || op.opc2 == 4 || op.opc2 == 6 || op.opc2 == 7))
    f |= kMidr;
  if (op.valid && op.opc1 == 0 && op.crn == 1 && op.crm == 0 && op.opc2 == 1) f |= kActlr;
  if (arm::isBranchToSelf(raw, thumb, size)) f |= kSelfLoop;
  if (arm::isWaitForInterrupt(raw, thumb, size)) f |= kWfi;
  if (arm::isArmStateDivide(raw, thumb)) f |= kNotOnR4;
  if (precheck::checkOf(raw, thumb, size, sctlr, plan).kind != precheck::Kind::None)
    f |= kPrecheck;
  if (arm::isCall(raw, thumb, size)) f |= kCall;
  return f;
}

void bytesOf(const Instr& d, uint8_t out[4]) {
  if (d.size == 2) {
    uint16_t h = uint16_t(d.raw);
    std::memcpy(out, &h, 2);
  } else if (d.thumb) {
    // raw holds the first halfword in its upper half, so on a little-endian host 0xF3AF8003
    // becomes AF F3 03 80.
    uint16_t h0 = uint16_t(d.raw >> 16), h1 = uint16_t(d.raw);
    std::memcpy(out, &h0, 2);
    std::memcpy(out + 2, &h1, 2);
  } else {
    std::memcpy(out, &d.raw, 4);
  }
}

}  // namespace rm46::sim::instr
