// Decoding of the load/store encodings (ARM ARM DDI 0406C: A5.3 load/store word and byte, A5.2.8
// extra load/store, A5.5 block transfer, A7.6 extension register load/store, A6.2.4 and A6.3.7-
// A6.3.11 for Thumb) into the accesses the emulator makes for them.
#include "cpu/accesses.hpp"

#include <bit>

#include "cpu/arm.hpp"
#include "cpu/registers.hpp"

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

// Block transfers need word alignment whatever SCTLR.A says (A3.2.1), even with nothing to move.
AccessPlan block(uint8_t count, uint8_t size, bool write, uint8_t base, int32_t start) {
  AccessPlan p = single(size, write, base, start);
  p.kind = count ? AccessPlan::Multi : AccessPlan::None;
  p.count = count;
  p.align = 4;
  return p;
}

// LDM/STM: IA from the base, IB one word up, DA and DB ending at the base.
AccessPlan multiple(uint16_t list, bool write, uint8_t base, bool before, bool up) {
  int n = std::popcount(list);
  int32_t start = up ? (before ? 4 : 0) : (before ? -4 * n : -4 * n + 4);
  return block(uint8_t(n), 4, write, base, start);
}

// RFE reads the return address and then the CPSR, SRS writes LR and SPSR: two ascending words
// addressed as LDM/STM address two registers (ARM ARM B9.3, RFE and SRS).
AccessPlan twoWords(bool write, uint8_t base, bool before, bool up) { return multiple(3, write, base, before, up); }

// SRS to the SP of `mode`; a mode the core does not have is undefined (so the emulator treats it).
AccessPlan srs(uint32_t mode, bool before, bool up) {
  switch (mode) {
    case arm::kUsr: case arm::kFiq: case arm::kIrq: case arm::kSvc: case arm::kAbt: case arm::kUnd: case arm::kSys: break;
    default: return {};
  }
  AccessPlan p = twoWords(true, AccessPlan::kBankedSp, before, up);
  p.mode = uint8_t(mode);
  return p;
}

// LDREX/STREX and their byte, halfword and doubleword forms: aligned to their size always (A3.2.1).
AccessPlan exclusive(bool load, uint8_t size, uint8_t base, int32_t imm) {
  AccessPlan p = single(size, !load, base, imm);
  p.kind = load ? AccessPlan::LoadExclusive : AccessPlan::StoreExclusive;
  p.align = size;
  return p;
}

// VLDR/VSTR/VLDM/VSTM (coprocessor 10/11), the same bits 27..0 in ARM and Thumb. A double
// register is one 8-byte access; FLDMX/FSTMX (odd count of words) move count/2 doubles. All
// need word alignment.
AccessPlan extension(uint32_t w) {
  if (bits(w, 27, 25) != 6 || bits(w, 11, 9) != 5) return {};
  bool p = bit(w, 24), u = bit(w, 23), wb = bit(w, 21), load = bit(w, 20), dbl = bit(w, 8);
  uint8_t rn = uint8_t(bits(w, 19, 16));
  uint32_t imm8 = bits(w, 7, 0);
  AccessPlan a;
  if (p && !wb) {  // VLDR/VSTR
    a = single(dbl ? 8 : 4, !load, rn, int32_t(imm8 * 4) * (u ? 1 : -1));
    a.alignPc = true;
    a.align = 4;
  } else if (p == u) {  // 64-bit transfers between core and extension registers (P=U=0), or undefined
    return {};
  } else {
    uint32_t n = dbl ? imm8 / 2 : imm8;
    a = block(uint8_t(n > 32 ? 0 : n), dbl ? 8 : 4, !load, rn, p ? -int32_t(imm8 * 4) : 0);
    if (n > 32) a.kind = AccessPlan::Unknown;  // more registers than there are: UNPREDICTABLE
  }
  a.fp = true;
  return a;
}

AccessPlan armState(uint32_t w) {
  uint32_t cond = bits(w, 31, 28);
  AccessPlan p;
  if (cond == 15) {  // the unconditional space: SRS, RFE, CLREX (LDC2/STC2 raise Undefined here)
    bool before = bit(w, 24), up = bit(w, 23);
    if ((w & 0xFE5FFFE0u) == 0xF84D0500u) return srs(bits(w, 4, 0), before, up);
    if ((w & 0xFE50FFFFu) == 0xF8100A00u) return twoWords(false, uint8_t(bits(w, 19, 16)), before, up);
    if (w == 0xF57FF01Fu) p.kind = AccessPlan::ClearExclusive;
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
          if (!bit(w, 22)) p.align = 4;
        } else if (bits(w, 27, 23) == 3 && bits(w, 11, 8) == 0xF) {
          static constexpr uint8_t kSize[4] = {4, 8, 1, 2};  // bits 22..21: word, doubleword, byte, halfword
          p = exclusive(L, kSize[bits(w, 22, 21)], rn, 0);
        } else {
          return p;
        }
        break;
      }
      bool immediate = bit(w, 22);
      int32_t imm = int32_t(bits(w, 11, 8) << 4 | bits(w, 3, 0));
      if (L) p = single(op2 == 2 ? 1 : 2, false, rn, 0);        // LDRH, LDRSB, LDRSH
      else if (op2 == 1) p = single(2, true, rn, 0);            // STRH
      else p = single(4, op2 == 3, rn, 0), p.kind = AccessPlan::Pair, p.align = 4;  // LDRD, STRD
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
  if (w == 0xF3BF8F2Fu) {
    p.kind = AccessPlan::ClearExclusive;
    return p;
  }
  if (bits(h1, 15, 9) == 0x74) {  // 1110 100x: multiple, dual, exclusive, table branch
    uint32_t op1 = bits(h1, 8, 7), op2 = bits(h1, 5, 4);
    if (!bit(h1, 6)) {
      if (op1 == 1 || op1 == 2) return multiple(uint16_t(h2), !L, rn, op1 == 2, op1 == 1);
      // SRS and RFE: DB (op1 0) or IA (op1 3)
      if (!L && (h1 & 0xF) == 13 && (h2 & 0xFFE0) == 0xC000) return srs(bits(h2, 4, 0), op1 == 0, op1 == 3);
      if (L && h2 == 0xC000) return twoWords(false, rn, op1 == 0, op1 == 3);
      return p;
    }
    if (op1 == 0 && op2 < 2) return exclusive(op2 == 1, 4, rn, int32_t(bits(h2, 7, 0) * 4));  // STREX, LDREX
    if (op1 == 1 && op2 < 2) {
      if (op2 == 1 && bits(h2, 7, 5) == 0) {  // TBB, TBH: Rn (PC: this instruction + 4) + Rm or 2 Rm
        bool half = bit(h2, 4);
        p = single(half ? 2 : 1, false, rn, 0);
        p.index = uint8_t(bits(h2, 3, 0));
        p.amount = half ? 1 : 0;
        return p;
      }
      uint32_t op3 = bits(h2, 7, 4);  // byte, halfword and doubleword exclusives: 4, 5, 7
      if (op3 == 4 || op3 == 5 || op3 == 7) return exclusive(op2 == 1, uint8_t(op3 == 4 ? 1 : op3 == 5 ? 2 : 8), rn, 0);
      return p;
    }
    p = single(4, !L, rn, int32_t(bits(h2, 7, 0) * 4) * (bit(h1, 7) ? 1 : -1));  // LDRD, STRD
    p.kind = AccessPlan::Pair;
    p.align = 4;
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

}  // namespace

AccessPlan accessPlanOf(uint32_t raw, bool thumb, uint8_t size) {
  AccessPlan p = !thumb ? armState(raw) : size == 2 ? thumb16(raw) : thumb32(raw);
  p.thumb = thumb;
  return p;
}

namespace {
// first(): the first address, asked for only when there are accesses
template <class First>
unsigned accesses(const AccessPlan& p, Registers& regs, timing::MemAccess* out, First first) {
  switch (p.kind) {
    case AccessPlan::None:
    case AccessPlan::Unknown: return 0;
    case AccessPlan::ClearExclusive: regs.exclusive().open = false; return 0;
    default: break;
  }
  if (p.cond != 14 && !arm::conditionPasses(p.cond, regs.cpsr())) return 0;
  const uint32_t a = first();
  switch (p.kind) {
    case AccessPlan::Single:
      out[0] = {a, p.size, p.write};
      return 1;
    case AccessPlan::Pair:
      out[0] = {a, 4, p.write};
      out[1] = {a + 4, 4, p.write};
      return 2;
    case AccessPlan::Multi:
      for (unsigned i = 0; i < p.count; ++i) out[i] = {a + i * p.size, p.size, p.write};
      return p.count;
    case AccessPlan::Swap:
      out[0] = {a, p.size, false};
      out[1] = {a, p.size, true};
      return 2;
    case AccessPlan::LoadExclusive:
      regs.exclusive() = {true, a};
      out[0] = {a, p.size, false};
      return 1;
    case AccessPlan::StoreExclusive: {
      Registers::Monitor& m = regs.exclusive();
      const bool holds = m.open && m.addr == a;
      m.open = false;
      if (!holds) return 0;
      out[0] = {a, p.size, false};
      out[1] = {a, p.size, true};
      return 2;
    }
    default:
      return 0;
  }
}

}  // namespace

unsigned accessesOf(const AccessPlan& p, uint32_t pc, Registers& regs, timing::MemAccess* out) {
  return accesses(p, regs, out, [&] { return firstAddress(p, pc, regs); });
}

unsigned accessesFrom(const AccessPlan& p, uint32_t first, Registers& regs, timing::MemAccess* out) {
  return accesses(p, regs, out, [first] { return first; });
}

}  // namespace rm46::sim
