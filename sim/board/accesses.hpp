#pragma once
// The data accesses of an instruction, from its bits and the registers before it executes, as the
// CPU emulator makes them (same addresses, sizes, order and split): the timing models and the
// bracket recorder get them without a memory hook on every access. The plan is decoded once per
// address (beside the board's decode cache); accessesOf() applies it to the registers.
#include <cstdint>
#include <type_traits>

#include "timing/model.hpp"

namespace rm46::sim {

class Registers;

struct AccessPlan {
  enum Kind : uint8_t {
    None,     // no data access (also hints, and encodings that raise Undefined)
    Single,   // one access of `size`
    Pair,     // LDRD/STRD: two words, the second 4 bytes up
    Multi,    // `count` accesses of `size`, ascending from base + imm
    Swap,     // SWP/SWPB: a read, then a write, at the base
    Unknown,  // accesses this decoder cannot tell (exclusives, SRS/RFE)
  };
  Kind kind = None;
  uint8_t size = 4;
  uint8_t count = 0;
  uint8_t cond = 14;         // ARM condition field; 14 (always) for Thumb: the emulator reports only
                             // the IT-block instructions that pass
  uint8_t base = 0;          // 15: the PC as the instruction reads it
  uint8_t index = 0xFF;      // register offset, or 0xFF
  uint8_t shift = 0;         // of the index: 0 LSL, 1 LSR, 2 ASR, 3 ROR (amount 0: RRX)
  uint8_t amount = 0;
  bool write = false;
  bool pre = true;           // offset applied to the address (else post-indexed: the base alone)
  bool add = true;           // index added (else subtracted); imm carries its own sign
  bool alignPc = false;      // base PC rounded down to a word (literal loads)
  bool thumb = false;
  int32_t imm = 0;
};
// The board keeps them in calloc'd storage (all-zero bits, never constructed).
static_assert(std::is_trivially_copyable_v<AccessPlan> && std::is_aggregate_v<AccessPlan>);

AccessPlan accessPlanOf(uint32_t raw, bool thumb, uint8_t size);

// The accesses the instruction at pc makes: fills out[] (room for 16 + 1) and returns how many.
// An instruction whose ARM condition fails makes none.
unsigned accessesOf(const AccessPlan& p, uint32_t pc, const Registers& regs, timing::MemAccess* out);

}  // namespace rm46::sim
