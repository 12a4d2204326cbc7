// Decoding of the load/store encodings (ARM ARM DDI 0406C: A5.3 load/store word and byte, A5.2.8
// extra load/store, A5.5 block transfer, A7.6 extension register load/store, A6.2.4 and A6.3.7-
// A6.3.11 for Thumb) into the accesses the emulator makes for them.
#include "board/accesses.hpp"

#include <bit>

#include "cpu/arm.hpp"
#include "cpu/registers.hpp"
#include "timing/r4f/r4f_model.hpp"

namespace rm46::sim {

namespace {

uint32_t bits(uint32_t w, unsigned hi, unsigned lo) { return (w >> lo) & ((2u << (hi - lo)) - 1u); }
bool bit(uint32_t w, unsigned n) { return (w >> n) & 1u; }

AccessPlan single(uint8_t size, bool write, uint8_t base, int32_t imm) {
  AccessPlan p;
  p.kind = AccessPlan::Single;
  p.size = size;
  p.write = write;
  p.base = base;
  p.imm = imm;
  return p;
}

AccessPlan block(uint8_t count, uint8_t size, bool write, uint8_t base, int32_t start) {
  AccessPlan p = single(size, write, base, start);
  p.kind = count ? AccessPlan::Multi : AccessPlan::None;
  p.count = count;
  return p;
}

// LDM/STM: IA from the base, IB one word up, DA and DB ending at the base.
AccessPlan multiple(uint16_t list, bool write, uint8_t base, bool before, bool up) {
  int n = std::popcount(list);
  int32_t start = up ? (before ? 4 : 0) : (before ? -4 * n : -4 * n + 4);
  return block(uint8_t(n), 4, write, base, start);
}

// VLDR/VSTR/VLDM/VSTM (coprocessor 10/11), the same bits 27..0 in ARM and Thumb. A double
// register is one 8-byte access; FLDMX/FSTMX (odd count of words) move count/2 doubles.
AccessPlan extension(uint32_t w) {
  if (bits(w, 27, 25) != 6 || bits(w, 11, 9) != 5) return {};
  bool p = bit(w, 24), u = bit(w, 23), wb = bit(w, 21), load = bit(w, 20), dbl = bit(w, 8);
  uint8_t rn = uint8_t(bits(w, 19, 16));
  uint32_t imm8 = bits(w, 7, 0);
  if (p && !wb) {  // VLDR/VSTR
    AccessPlan a = single(dbl ? 8 : 4, !load, rn, int32_t(imm8 * 4) * (u ? 1 : -1));
    a.alignPc = true;
    return a;
  }
  if (p == u) return {};  // 64-bit transfers between core and extension registers (P=U=0), or undefined
  uint32_t n = dbl ? imm8 / 2 : imm8;
  if (n > 32) {  // more registers than there are: UNPREDICTABLE
    AccessPlan u;
    u.kind = AccessPlan::Unknown;
    return u;
  }
  return block(uint8_t(n), dbl ? 8 : 4, !load, rn, p ? -int32_t(imm8 * 4) : 0);
}

AccessPlan armState(uint32_t w) {
  uint32_t cond = bits(w, 31, 28);
  AccessPlan p;
  if (cond == 15) {
    // SRS/RFE move two words at a banked SP or a register; LDC2/STC2 raise Undefined here.
    if (bits(w, 27, 25) == 4) p.kind = AccessPlan::Unknown;
    return p;
  }
  uint8_t rn = uint8_t(bits(w, 19, 16));
  bool P = bit(w, 24), U = bit(w, 23), L = bit(w, 20);
  switch (bits(w, 27, 25)) {
    case 2:  // LDR/STR(B) immediate
      p = single(bit(w, 22) ? 1 : 4, !L, rn, int32_t(bits(w, 11, 0)) * (U ? 1 : -1));
      p.pre = P;
      break;
    case 3:  // register offset; bit 4 set: media instructions
      if (bit(w, 4)) return p;
      p = single(bit(w, 22) ? 1 : 4, !L, rn, 0);
      p.pre = P;
      p.add = U;
      p.index = uint8_t(bits(w, 3, 0));
      p.shift = uint8_t(bits(w, 6, 5));
      p.amount = uint8_t(bits(w, 11, 7));
      break;
    case 0: {
      if (!bit(w, 7) || !bit(w, 4)) return p;
      uint32_t op2 = bits(w, 6, 5);
      if (op2 == 0) {
        if (bits(w, 27, 23) == 2 && bits(w, 21, 20) == 0 && bits(w, 11, 4) == 9) {
          p = single(bit(w, 22) ? 1 : 4, false, rn, 0);
          p.kind = AccessPlan::Swap;
        } else if (bits(w, 27, 23) == 3 && bits(w, 11, 8) == 0xF) {
          p.kind = AccessPlan::Unknown;  // exclusives: whether a store happens depends on the monitor
        }
        return p;
      }
      bool immediate = bit(w, 22);
      int32_t imm = int32_t(bits(w, 11, 8) << 4 | bits(w, 3, 0));
      if (L) p = single(op2 == 2 ? 1 : 2, false, rn, 0);        // LDRH, LDRSB, LDRSH
      else if (op2 == 1) p = single(2, true, rn, 0);            // STRH
      else p = single(4, op2 == 3, rn, 0), p.kind = AccessPlan::Pair;  // LDRD, STRD
      p.pre = P;
      if (immediate) {
        p.imm = imm * (U ? 1 : -1);
      } else {
        p.index = uint8_t(bits(w, 3, 0));
        p.add = U;
      }
      break;
    }
    case 4:
      p = multiple(uint16_t(w), !L, rn, P, U);
      break;
    case 6:
      p = extension(w);
      break;
    default:
      return p;
  }
  p.cond = uint8_t(cond);
  return p;
}

AccessPlan thumb16(uint32_t h) {
  uint8_t rn = uint8_t(bits(h, 5, 3));
  uint32_t imm5 = bits(h, 10, 6);
  if (bits(h, 15, 11) == 9) {  // LDR literal
    AccessPlan p = single(4, false, 15, int32_t(bits(h, 7, 0) * 4));
    p.alignPc = true;
    return p;
  }
  if (bits(h, 15, 12) == 5) {  // register offset
    static constexpr uint8_t kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
    AccessPlan p = single(kSize[bits(h, 11, 9)], bits(h, 11, 9) < 3, rn, 0);
    p.index = uint8_t(bits(h, 8, 6));
    return p;
  }
  if (bits(h, 15, 13) == 3) {  // STR/LDR(B) immediate
    bool byte = bit(h, 12);
    return single(byte ? 1 : 4, !bit(h, 11), rn, int32_t(byte ? imm5 : imm5 * 4));
  }
  if (bits(h, 15, 12) == 8) return single(2, !bit(h, 11), rn, int32_t(imm5 * 2));
  if (bits(h, 15, 12) == 9) return single(4, !bit(h, 11), 13, int32_t(bits(h, 7, 0) * 4));
  if (bits(h, 15, 9) == 0x5A) return multiple(uint16_t(bits(h, 7, 0) | bit(h, 8) << 14), true, 13, true, false);
  if (bits(h, 15, 9) == 0x5E) return multiple(uint16_t(bits(h, 7, 0) | bit(h, 8) << 15), false, 13, false, true);
  if (bits(h, 15, 12) == 12) return multiple(uint16_t(bits(h, 7, 0)), !bit(h, 11), uint8_t(bits(h, 10, 8)), false, true);
  return {};
}

AccessPlan thumb32(uint32_t w) {
  uint32_t h1 = w >> 16, h2 = w & 0xFFFF;
  uint8_t rn = uint8_t(bits(h1, 3, 0));
  bool L = bit(h1, 4);
  AccessPlan p;
  if (bits(h1, 15, 9) == 0x74) {  // 1110 100x: multiple, dual, exclusive, table branch
    uint32_t op1 = bits(h1, 8, 7), op2 = bits(h1, 5, 4);
    if (!bit(h1, 6)) {
      if (op1 == 1 || op1 == 2) return multiple(uint16_t(h2), !L, rn, op1 == 2, op1 == 1);
      p.kind = AccessPlan::Unknown;  // SRS, RFE
      return p;
    }
    if (op1 == 0 && op2 < 2) {
      p.kind = AccessPlan::Unknown;  // STREX, LDREX
      return p;
    }
    if (op1 == 1 && op2 < 2) {
      if (op2 == 1 && bits(h2, 7, 5) == 0) {  // TBB, TBH: Rn (PC: this instruction + 4) + Rm or 2 Rm
        bool half = bit(h2, 4);
        p = single(half ? 2 : 1, false, rn, 0);
        p.index = uint8_t(bits(h2, 3, 0));
        p.amount = half ? 1 : 0;
        return p;
      }
      p.kind = AccessPlan::Unknown;  // byte, halfword and doubleword exclusives
      return p;
    }
    p = single(4, !L, rn, int32_t(bits(h2, 7, 0) * 4) * (bit(h1, 7) ? 1 : -1));  // LDRD, STRD
    p.kind = AccessPlan::Pair;
    p.pre = bit(h1, 8);
    p.alignPc = true;
    return p;
  }
  if (bits(h1, 15, 9) == 0x7C) {  // 1111 100x: single loads and stores
    uint32_t sz = bits(h1, 6, 5);
    if (sz == 3) return p;
    bool isStore = !L;
    if (isStore && bit(h1, 8)) return p;
    uint8_t size = uint8_t(1u << sz);
    uint8_t rt = uint8_t(bits(h2, 15, 12));
    if (rn == 15) {  // literal
      if (isStore) return p;
      if (rt == 15 && sz < 2) return p;  // PLD, PLI
      p = single(size, false, 15, int32_t(bits(h2, 11, 0)) * (bit(h1, 7) ? 1 : -1));
      p.alignPc = true;
      return p;
    }
    if (bit(h1, 7)) {  // imm12
      if (!isStore && rt == 15 && sz < 2) return p;
      return single(size, isStore, rn, int32_t(bits(h2, 11, 0)));
    }
    if (bit(h2, 11)) {  // imm8: P U W
      bool P = bit(h2, 10), U = bit(h2, 9), W = bit(h2, 8);
      if (!P && !W) return p;
      if (!isStore && rt == 15 && sz < 2 && P && !U && !W) return p;  // PLD/PLI, negative offset
      p = single(size, isStore, rn, int32_t(bits(h2, 7, 0)) * (U ? 1 : -1));
      p.pre = P;
      return p;
    }
    if (bits(h2, 11, 6) == 0) {  // register offset, LSL #0..3
      if (!isStore && rt == 15 && sz < 2) return p;
      p = single(size, isStore, rn, 0);
      p.index = uint8_t(bits(h2, 3, 0));
      p.amount = uint8_t(bits(h2, 5, 4));
      return p;
    }
    return p;
  }
  if (bits(h1, 15, 12) == 0xE) return extension(w);  // 1110 11xx: coprocessor (VFP) load/store
  return p;
}

uint32_t shifted(uint32_t v, uint8_t type, uint8_t amount, const Registers& regs) {
  switch (type) {
    case 0: return v << amount;
    case 1: return amount ? v >> amount : 0;
    case 2: return amount ? uint32_t(int32_t(v) >> amount) : uint32_t(int32_t(v) >> 31);
    default:
      if (amount) return std::rotr(v, amount);
      return (v >> 1) | ((regs.cpsr() & arm::kPsrC) ? 0x80000000u : 0u);  // RRX
  }
}

}  // namespace

AccessPlan accessPlanOf(uint32_t raw, bool thumb, uint8_t size) {
  AccessPlan p = !thumb ? armState(raw) : size == 2 ? thumb16(raw) : thumb32(raw);
  p.thumb = thumb;
  return p;
}

unsigned accessesOf(const AccessPlan& p, uint32_t pc, const Registers& regs, timing::MemAccess* out) {
  if (p.cond != 14 && !timing::r4f::condPasses(p.cond, regs.cpsr())) return 0;
  uint32_t base;
  if (p.base == 15) {
    base = pc + (p.thumb ? 4 : 8);
    if (p.alignPc) base &= ~3u;
  } else {
    base = regs.reg(p.base);
  }
  uint32_t a = base;
  if (p.pre) {
    if (p.index != 0xFF) {
      uint32_t off = shifted(regs.reg(p.index), p.shift, p.amount, regs);
      a = p.add ? base + off : base - off;
    } else {
      a = base + uint32_t(p.imm);
    }
  }
  switch (p.kind) {
    case AccessPlan::Single:
      out[0] = {a, p.size, p.write};
      return 1;
    case AccessPlan::Pair:
      out[0] = {a, 4, p.write};
      out[1] = {a + 4, 4, p.write};
      return 2;
    case AccessPlan::Multi:
      for (unsigned i = 0; i < p.count; ++i) out[i] = {base + uint32_t(p.imm) + i * p.size, p.size, p.write};
      return p.count;
    case AccessPlan::Swap:
      out[0] = {base, p.size, false};
      out[1] = {base, p.size, true};
      return 2;
    default:
      return 0;
  }
}

}  // namespace rm46::sim
