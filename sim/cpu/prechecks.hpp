#pragma once
// What the Cortex-R4 checks before an instruction runs and the emulated R5 does not: the alignment
// of a load's or store's address (Armv7-A/R architecture reference, A3.2.1 "Unaligned data access"
// and its table of alignment requirements) and a divide by zero with SCTLR.DZ set (the SCTLR, SDIV
// and UDIV descriptions there). A load or store is checked at the first address its access plan
// (cpu/accesses.hpp) gives, so the two cannot disagree on how an instruction forms its address.
#include <cstdint>

#include "cpu/accesses.hpp"

namespace rm46::sim::precheck {

inline constexpr uint32_t kSctlrA = 1u << 1, kSctlrDz = 1u << 19;
inline constexpr uint32_t kFpexcEn = 1u << 30;

enum class Kind : uint8_t {
  None,
  Memory,      // a load or store whose first address must be aligned (to alignmentOf)
  Divide,      // Thumb SDIV/UDIV: undefined when the divisor is 0 and SCTLR.DZ is set
  SctlrWrite,  // MCR to SCTLR: the checks that apply may change
};

struct Check {
  Kind kind = Kind::None;
  uint8_t reg = 0;  // a divide's divisor, or the register an SCTLR write writes
};

// The alignment the first address of p needs under this SCTLR (1: none). Whatever A says:
// LDM/STM and their PUSH/POP forms, LDRD/STRD, exclusives, SWP, SRS/RFE, the VFP loads and stores.
// With A set also every other load and store wider than a byte.
inline uint8_t alignmentOf(const AccessPlan& p, uint32_t sctlr) {
  if (p.align > 1) return p.align;
  return (sctlr & kSctlrA) && p.kind == AccessPlan::Single && p.size > 1 ? p.size : 1;
}

// The check an instruction with plan p needs under this SCTLR.
Check checkOf(uint32_t raw, bool thumb, uint8_t size, uint32_t sctlr, const AccessPlan& p);

}  // namespace rm46::sim::precheck
