#include "cpu/prechecks.hpp"

#include "cpu/arm.hpp"

namespace rm46::sim::precheck {

Check checkOf(uint32_t raw, bool thumb, uint8_t size, uint32_t sctlr, const AccessPlan& p) {
  if (alignmentOf(p, sctlr) > 1) return {Kind::Memory, 0};
  arm::Cp15Op op = arm::decodeCp15(raw, thumb, size);
  if (op.valid && !op.read && op.opc1 == 0 && op.crn == 1 && op.crm == 0 && op.opc2 == 0)
    return {Kind::SctlrWrite, op.rt};
  // Thumb SDIV/UDIV (the ARM-state forms are not the R4's at all)
  if (thumb && size == 4 && (sctlr & kSctlrDz) &&
      ((raw & 0xFFF0F0F0u) == 0xFB90F0F0u || (raw & 0xFFF0F0F0u) == 0xFBB0F0F0u))
    return {Kind::Divide, uint8_t(raw & 15)};
  return {};
}

}  // namespace rm46::sim::precheck
