#pragma once
// The CP15 accesses the board executes itself instead of the emulated Cortex-R5: the performance
// monitor (c9), ACTLR (c1, c0, 1) and MIDR with its aliases (c0, c0, 0/4/6/7), which read the R4's
// identity. Each is called before the emulator executes the instruction, and skips it when done.
// And the fault status and address registers of the aborts the board raises itself, which the
// emulator keeps and its MRC reads (DFSR c5,c0,0, IFSR c5,c0,1, DFAR c6,c0,0, IFAR c6,c0,2).
#include <cstdint>

#include "cpu/arm.hpp"
#include "cpu/instr.hpp"
#include "cpu/pmu.hpp"
#include "cpu/registers.hpp"

namespace rm46::sim {

// Fault status as DFSR and IFSR hold it (Armv7-A/R architecture reference, PMSA fault status
// encodings: FS[4] in bit 10, FS[3:0] in bits 3..0; DFSR.WnR bit 11 for a write).
namespace fsr {
inline constexpr uint32_t kAlignment = 0x001, kDebugEvent = 0x002, kSyncExternal = 0x008, kPermission = 0x00D;
inline constexpr uint32_t kWrite = 1u << 11;
}  // namespace fsr

class Cp15 {
 public:
  explicit Cp15(Registers& regs) : regs_(regs) {}

  struct PmuOutcome {
    bool undefined = false;          // the access raises an undefined instruction (the caller takes it)
    bool cycleCounterRead = false;   // an MRC of PMCCNTR read `value`
    uint32_t value = 0;
  };
  // An MRC/MCR to c9 at `now` on the cycle clock.
  PmuOutcome pmuAccess(const Instr& d, uint32_t pc, uint64_t now);
  void actlrAccess(const Instr& d, uint32_t pc);
  void midrRead(const Instr& d, uint32_t pc);  // condition already checked

  // On entry to a data abort the board raises: DFSR = status, DFAR = the faulting address.
  void dataAbort(uint32_t status, uint32_t addr);
  // On entry to a prefetch abort the board raises: IFSR = status, IFAR = the address fetched.
  void prefetchAbort(uint32_t status, uint32_t addr);

  bool conditionHolds(const Instr& d, uint32_t cpsr) const;
  // Moves the PC past d without executing it.
  void skip(const Instr& d, uint32_t pc);

  Pmu& pmu() { return pmu_; }
  uint32_t actlr() const { return actlr_; }

 private:
  void mrcResult(const arm::Cp15Op& op, uint32_t v, uint32_t cpsr);
  uint32_t mcrOperand(const arm::Cp15Op& op, const Instr& d, uint32_t pc) const;

  Registers& regs_;
  Pmu pmu_;
  // The emulated R5 ignores ACTLR writes; the R4's RAM ECC enables live here (reset value 0).
  uint32_t actlr_ = 0;
};

}  // namespace rm46::sim
