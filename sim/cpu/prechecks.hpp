#pragma once
// What the Cortex-R4 checks before an instruction runs and the emulated R5 does not: the alignment
// of a load's or store's address (Armv7-A/R architecture reference, A3.2.1 "Unaligned data access"
// and its table of alignment requirements) and a divide by zero with SCTLR.DZ set (the SCTLR, SDIV
// and UDIV descriptions there). Decoding is bit operations on the raw instruction, so the check is
// cheap enough to run at every execution of the instructions that need it.
#include <cstdint>

namespace rm46::timing {
class CpuView;
}

namespace rm46::sim::precheck {

inline constexpr uint32_t kSctlrA = 1u << 1, kSctlrDz = 1u << 19;
inline constexpr uint32_t kFpexcEn = 1u << 30;

enum class Kind : uint8_t {
  None,
  Memory,      // a load or store whose address must be aligned
  Divide,      // Thumb SDIV/UDIV: undefined when the divisor is 0 and SCTLR.DZ is set
  SctlrWrite,  // MCR to SCTLR: the checks that apply may change
};

// How an instruction forms its (first) address: base + offset, or the base alone (post-indexed).
struct Form {
  Kind kind = Kind::None;
  uint8_t align = 1;       // bytes the address must be a multiple of
  bool write = false;      // a store (DFSR.WnR)
  bool fp = false;         // a VFP load/store: only with the FPU enabled, else the emulator's undefined
  bool index = true;       // the offset applies (pre-indexed or offset addressing)
  bool add = true;         // offset added, else subtracted
  uint8_t rn = 0;          // base register; 15: the PC (ARM +8, Thumb +4)
  bool alignPc = false;    // PC base word-aligned first (literal forms)
  uint8_t rm = 0xFF;       // register offset (or a divide's divisor), 0xFF: none
  uint8_t shift = 0;       // shift of rm: amount (ARM's imm5 encoding) and type
  uint8_t shiftType = 0;   // 0 LSL, 1 LSR, 2 ASR, 3 ROR (RRX with amount 0)
  uint32_t imm = 0;        // immediate offset
};

// The check an instruction needs under this SCTLR: with A set every load/store wider than a byte,
// else only those that fault whatever A is (LDM/STM and their PUSH/POP forms, LDRD/STRD,
// exclusives, SWP, RFE, the VFP loads/stores); Thumb divides only with DZ set; writes to SCTLR.
Form formOf(uint32_t raw, bool thumb, uint8_t size, uint32_t sctlr);

// The address a Memory form accesses first, from the registers as they are before it executes.
uint32_t addressOf(const Form& f, const timing::CpuView& regs, uint32_t pc, bool thumb);

}  // namespace rm46::sim::precheck
