#pragma once
// An instruction as the board's hook sees it, with the flags that send it down the slow path.
#include <cstdint>
#include <cstring>

#include "cpu/accesses.hpp"

namespace rm46::sim {

struct Instr {
  uint32_t raw = 0;  // ARM word, Thumb halfword, or Thumb-2 with the first halfword in bits 31..16
  uint8_t size = 0;  // 0: empty (a decode-cache slot not filled)
  uint8_t thumb = 0;
  uint16_t flags = 0;
};

namespace instr {
inline constexpr uint16_t kPmu = 1, kSelfLoop = 2, kCallback = 4, kMidr = 8, kWfi = 16, kNotOnR4 = 32, kActlr = 64,
                          kPrecheck = 128,
                          kCall = 256;  // recorded while a cycle-counter bracket is open

// Instruction bits from memory (Thumb-2: first halfword in bits 31..16).
inline uint32_t rawBits(const uint8_t* mem, uint32_t size, bool thumb) {
  uint16_t h0, h1;
  std::memcpy(&h0, mem, 2);
  if (size == 2) return h0;
  if (!thumb) {
    uint32_t w;
    std::memcpy(&w, mem, 4);
    return w;
  }
  std::memcpy(&h1, mem + 2, 2);
  return (uint32_t(h0) << 16) | h1;
}

// The flags of an instruction that the emulated R5 would not execute as the R4 does (CP15 accesses
// the board intercepts, WFI, ARM-state divides, the faults of cpu/prechecks.hpp under this SCTLR),
// that end the run (branch to self), or that a bracket records (branches with link).
// plan: the instruction's accessPlanOf(), which the caller has decoded already.
uint16_t flagsOf(uint32_t raw, bool thumb, uint8_t size, uint32_t sctlr, const AccessPlan& plan);
inline uint16_t flagsOf(uint32_t raw, bool thumb, uint8_t size, uint32_t sctlr) {
  return flagsOf(raw, thumb, size, sctlr, accessPlanOf(raw, thumb, size));
}

// In memory order, as a disassembler wants them.
void bytesOf(const Instr& d, uint8_t out[4]);
}  // namespace instr

}  // namespace rm46::sim
