#pragma once
// The data accesses of an instruction, from its bits and the registers before it executes, as the
// CPU emulator makes them (same addresses, sizes, order and split): the timing models and the
// bracket recorder get them without a memory hook on every access, and the alignment checks
// (cpu/prechecks.hpp) take the address they check from the same decoding. The plan is decoded once
// per address (beside the board's decode cache); accessesOf() applies it to the registers.
#include <bit>
#include <cstdint>
#include <type_traits>

#include "cpu/arm.hpp"
#include "timing/model.hpp"

namespace rm46::sim {

class Registers;

struct AccessPlan {
  enum Kind : uint8_t {
    None,            // no data access (also hints, and encodings that raise Undefined)
    Single,          // one access of `size`
    Pair,            // LDRD/STRD: two words, the second 4 bytes up
    Multi,           // `count` accesses of `size`, ascending from base + imm (also SRS and RFE)
    Swap,            // SWP/SWPB: a read, then a write, at the base
    LoadExclusive,   // LDREX(B/H/D): one read of `size` (8 for the doubleword); opens the monitor
    StoreExclusive,  // STREX(B/H/D): with the monitor open at the address, a read and a write of
                     // `size` (the emulator's compare-and-swap), else none; closes the monitor
    ClearExclusive,  // CLREX: no access; closes the monitor
    Unknown,         // accesses this decoder cannot tell (a VLDM/VSTM of more than 32 registers)
  };
  static constexpr uint8_t kBankedSp = 16;  // base: the SP of `mode` (SRS)

  Kind kind = None;
  uint8_t size = 4;
  uint8_t count = 0;
  uint8_t cond = 14;         // ARM condition field; 14 (always) for Thumb: the emulator reports only
                             // the IT-block instructions that pass
  uint8_t base = 0;          // 15: the PC as the instruction reads it; kBankedSp
  uint8_t index = 0xFF;      // register offset, or 0xFF
  uint8_t shift = 0;         // of the index: 0 LSL, 1 LSR, 2 ASR, 3 ROR (amount 0: RRX)
  uint8_t amount = 0;
  bool write = false;        // a store (for SWP the read, which comes first: DFSR.WnR 0)
  bool pre = true;           // offset applied to the address (else post-indexed: the base alone)
  bool add = true;           // index added (else subtracted); imm carries its own sign
  bool alignPc = false;      // base PC rounded down to a word (literal loads)
  bool thumb = false;
  uint8_t align = 0;         // the first address must be a multiple of this whatever SCTLR.A says
                             // (0: no such rule; accesses of one `size` wider than a byte must be
                             // aligned to it with SCTLR.A set)
  bool fp = false;           // a VFP load/store (undefined first when the FPU is off)
  uint8_t mode = 0;          // SRS: the mode whose banked SP is the base
  int32_t imm = 0;
};
// The board keeps them in calloc'd storage (all-zero bits, never constructed).
static_assert(std::is_trivially_copyable_v<AccessPlan> && std::is_aggregate_v<AccessPlan>);

AccessPlan accessPlanOf(uint32_t raw, bool thumb, uint8_t size);

// The commonest shape: one access at a register plus an immediate (or the register alone), always
// executed; the board computes it inline.
inline bool isPlainSingle(const AccessPlan& p) {
  return p.kind == AccessPlan::Single && p.cond == 14 && p.index == 0xFF && p.base < 15;
}

namespace detail {
inline uint32_t shifted(uint32_t v, uint8_t type, uint8_t amount, uint32_t cpsr) {
  switch (type) {
    case 0: return v << amount;
    case 1: return amount ? v >> amount : 0;
    case 2: return amount ? uint32_t(int32_t(v) >> amount) : uint32_t(int32_t(v) >> 31);
    default:
      if (amount) return std::rotr(v, amount);
      return (v >> 1) | ((cpsr & arm::kPsrC) ? 0x80000000u : 0u);  // RRX
  }
}
}  // namespace detail

// The address the instruction at pc accesses first (for a store exclusive, the one it would
// write), from the registers now, whatever its condition. R: Registers, or what a test has
// instead (reg, cpsr, bankedSp).
template <class R>
uint32_t firstAddress(const AccessPlan& p, uint32_t pc, const R& regs) {
  uint32_t base;
  if (p.base < 15) {
    base = regs.reg(p.base);
  } else if (p.base == 15) {
    base = pc + (p.thumb ? 4 : 8);
    if (p.alignPc) base &= ~3u;
  } else {
    base = regs.bankedSp(p.mode);
  }
  if (!p.pre) return base;
  if (p.index == 0xFF) return base + uint32_t(p.imm);
  uint32_t off = detail::shifted(regs.reg(p.index), p.shift, p.amount, p.shift == 3 && !p.amount ? regs.cpsr() : 0);
  return p.add ? base + off : base - off;
}

// The accesses the instruction at pc makes: fills out[] (room for 16 + 1) and returns how many.
// An instruction whose ARM condition fails makes none. Exclusives move the board's mirror of the
// emulator's monitor (Registers::exclusive) on, as the emulator moves its own when it executes
// them: call it once for each instruction the emulator executes.
unsigned accessesOf(const AccessPlan& p, uint32_t pc, Registers& regs, timing::MemAccess* out);
// The same from the first address, as firstAddress() gave it for the registers now.
unsigned accessesFrom(const AccessPlan& p, uint32_t first, Registers& regs, timing::MemAccess* out);

}  // namespace rm46::sim
