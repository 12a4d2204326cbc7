// The faults the Cortex-R4 takes before an instruction executes and the emulated R5 does not:
// alignment faults and divides by zero with SCTLR.DZ set. Only instructions flagged kPrecheck
// (cpu/prechecks.hpp, under the SCTLR in force) come here.
#include <algorithm>

#include "board/impl.hpp"
#include "cpu/arm.hpp"
#include "cpu/prechecks.hpp"

namespace rm46::sim {

// CPACR grants cp10 to this mode (0b01 privileged only, 0b11 all) and FPEXC.EN is set.
bool Simulator::Impl::fpuAccessible(uint32_t cpsr) const {
  uint32_t cp10 = (regs.cp15(1, 0, 0, 2) >> 20) & 3;
  bool user = (cpsr & arm::kPsrModeMask) == arm::kUsr;
  return (cp10 == 3 || (cp10 == 1 && !user)) && (regs.fpexc() & precheck::kFpexcEn);
}

bool Simulator::Impl::precheck(const Instr& d, uint32_t pc) {
  const AccessPlan& p = *plan;  // d's
  if (uint8_t align = precheck::alignmentOf(p, sctlr); align > 1) {
    // The address first: most accesses are aligned, and then neither the condition nor the
    // FPU's state matters.
    const uint32_t addr = firstAddress(p, pc, regs);
    if ((addr & (align - 1u)) == 0) {
      // dataAccesses() comes next and takes the address
      if (planned && p.kind != AccessPlan::None) {
        checkedPc = pc;
        checkedAddr = addr;
      }
      return false;
    }
    const uint32_t cpsr = regs.cpsr();
    // Undefined first, and the emulator raises it: VFP with the FPU refused, SRS in User mode
    if (p.fp && !fpuAccessible(cpsr)) return false;
    if (p.base == AccessPlan::kBankedSp && (cpsr & arm::kPsrModeMask) == arm::kUsr) return false;
    if (!cp15.conditionHolds(d, cpsr)) return false;
    cp15.dataAbort(fsr::kAlignment | (p.write ? fsr::kWrite : 0), addr);
    takeException(ExceptionKind::DataAbort, pc, addr, "alignment fault");
    return true;
  }
  const precheck::Check c = precheck::checkOf(d.raw, d.thumb, d.size, sctlr, p);
  switch (c.kind) {
    case precheck::Kind::SctlrWrite: {
      // Executed by the emulator; its effect on the checks is known now (user mode: undefined).
      uint32_t cpsr = regs.cpsr();
      if ((cpsr & arm::kPsrModeMask) != arm::kUsr && cp15.conditionHolds(d, cpsr) && c.reg != 15)
        sctlrChanges(regs.reg(c.reg));
      return false;
    }
    case precheck::Kind::Divide:
      if (regs.reg(c.reg) != 0 || !cp15.conditionHolds(d, regs.cpsr())) return false;
      takeException(ExceptionKind::Undefined, pc, 0, "divide by zero with SCTLR.DZ set");
      return true;
    default: return false;
  }
}

void Simulator::Impl::sctlrChanges(uint32_t value) {
  constexpr uint32_t kChecks = precheck::kSctlrA | precheck::kSctlrDz;
  bool changed = (value ^ sctlr) & kChecks;
  sctlr = value;
  if (!changed) return;
  // The decoded flags depend on A and DZ: decode everything again.
  if (blocks) blocks->forget();
  std::fill(flashCache.begin(), flashCache.end(), Instr{});
  std::fill(ramCache.begin(), ramCache.end(), Instr{});
  scratchEntry = Instr{};
}

}  // namespace rm46::sim
