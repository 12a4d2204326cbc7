#include "cpu/prechecks.hpp"

#include <bit>

#include "cpu/arm.hpp"
#include "timing/model.hpp"

namespace rm46::sim::precheck {

namespace {

Form memory(uint8_t align, bool write, uint8_t rn) {
  Form f;
  f.kind = Kind::Memory;
  f.align = align;
  f.write = write;
  f.rn = rn;
  return f;
}

// Block transfer of n words: the first address from the mode (increment/decrement, before/after).
Form multiple(bool write, uint8_t rn, unsigned n, bool before, bool increment) {
  Form f = memory(4, write, rn);
  f.add = increment;
  f.imm = increment ? (before ? 4 : 0) : (before ? 4 * n : 4 * n - 4);
  return f;
}

// VLDR/VSTR/VLDM/VSTM and their VPUSH/VPOP forms (coprocessor 10/11 loads and stores, the same
// bits in ARM and Thumb). Every one needs word alignment.
Form vfp(uint32_t w) {
  if ((w & 0x0E000000u) != 0x0C000000u || ((w >> 9) & 7) != 5) return {};
  bool p = (w >> 24) & 1, u = (w >> 23) & 1, wb = (w >> 21) & 1, l = (w >> 20) & 1;
  if (!p && !u && !wb) return {};  // 64-bit transfers between core and FP registers
  if (p == u && wb) return {};     // undefined
  Form f = memory(4, !l, uint8_t((w >> 16) & 15));
  f.fp = true;
  uint32_t imm = (w & 0xFF) * 4;
  if (p && !wb) {  // VLDR/VSTR: base +/- imm
    f.add = u;
    f.imm = imm;
    f.alignPc = true;
  } else if (!p) {  // increment after
    f.imm = 0;
  } else {  // decrement before
    f.add = false;
    f.imm = imm;
  }
  return f;
}

Form arm(uint32_t w, bool strict) {
  const unsigned cond = w >> 28;
  const uint8_t rn = (w >> 16) & 15;
  const bool p = (w >> 24) & 1, u = (w >> 23) & 1, l = (w >> 20) & 1;
  if (cond == 0xF) {
    // RFE: two words from the mode's address
    if ((w & 0xFE50FFFFu) == 0xF8100A00u) return multiple(false, rn, 2, p, u);
    return {};
  }
  if ((w & 0x0E000000u) == 0x08000000u)  // LDM/STM
    return multiple(!l, rn, unsigned(std::popcount(w & 0xFFFF)), p, u);
  if ((w & 0x0F800FF0u) == 0x01800F90u) {  // LDREX/STREX family
    static constexpr uint8_t kSize[4] = {4, 8, 1, 2};
    uint8_t a = kSize[(w >> 21) & 3];
    return a > 1 ? memory(a, !l, rn) : Form{};
  }
  // SWP: its read would fault first, so DFSR.WnR is 0
  if ((w & 0x0FF00FF0u) == 0x01000090u) return memory(4, false, rn);
  if ((w & 0x0E000090u) == 0x00000090u && (w & 0x60)) {  // extra loads/stores
    unsigned op2 = (w >> 5) & 3;
    uint8_t align;
    bool write = false;
    if (op2 == 1) {  // STRH/LDRH
      align = 2;
      write = !l;
    } else if (!l) {  // LDRD (op2 2) / STRD (op2 3)
      align = 4;
      write = op2 == 3;
    } else {  // LDRSB / LDRSH
      align = op2 == 3 ? 2 : 1;
    }
    if (align == 1 || (align == 2 && !strict)) return {};
    Form f = memory(align, write, rn);
    f.index = p;
    f.add = u;
    f.alignPc = true;
    if ((w >> 22) & 1) f.imm = ((w >> 4) & 0xF0) | (w & 0xF);
    else f.rm = w & 15;
    return f;
  }
  if ((w & 0x0C000000u) == 0x04000000u) {  // LDR/STR/LDRB/STRB
    if (!strict || ((w >> 22) & 1)) return {};
    if (((w >> 25) & 1) && ((w >> 4) & 1)) return {};  // media instructions
    Form f = memory(4, !l, rn);
    f.index = p;
    f.add = u;
    f.alignPc = true;
    if ((w >> 25) & 1) {
      f.rm = w & 15;
      f.shift = (w >> 7) & 31;
      f.shiftType = (w >> 5) & 3;
    } else {
      f.imm = w & 0xFFF;
    }
    return f;
  }
  return vfp(w);
}

Form thumb16(uint32_t h, bool strict) {
  const uint8_t rn = (h >> 3) & 7;
  if ((h & 0xFE00) == 0xB400) return multiple(true, 13, unsigned(std::popcount(h & 0x1FF)), true, false);  // PUSH
  if ((h & 0xFE00) == 0xBC00) return multiple(false, 13, unsigned(std::popcount(h & 0x1FF)), false, true);  // POP
  if ((h & 0xF000) == 0xC000)  // STM/LDM IA
    return multiple(!((h >> 11) & 1), uint8_t((h >> 8) & 7), unsigned(std::popcount(h & 0xFF)), false, true);
  if (!strict) return {};
  if ((h & 0xF000) == 0x5000) {  // register offset
    static constexpr uint8_t kAlign[8] = {4, 2, 1, 1, 4, 2, 1, 2};
    unsigned op = (h >> 9) & 7;
    if (kAlign[op] == 1) return {};
    Form f = memory(kAlign[op], op < 3, rn);
    f.rm = (h >> 6) & 7;
    return f;
  }
  if ((h & 0xF000) == 0x6000 || (h & 0xF000) == 0x8000) {  // STR/LDR, STRH/LDRH immediate
    bool half = (h & 0xF000) == 0x8000;
    Form f = memory(half ? 2 : 4, !((h >> 11) & 1), rn);
    f.imm = ((h >> 6) & 31) * (half ? 2 : 4);
    return f;
  }
  if ((h & 0xF000) == 0x9000) {  // STR/LDR SP-relative
    Form f = memory(4, !((h >> 11) & 1), 13);
    f.imm = (h & 0xFF) * 4;
    return f;
  }
  return {};
}

Form thumb32(uint32_t raw, bool strict) {
  const uint32_t h1 = raw >> 16, h2 = raw & 0xFFFF;
  const uint8_t rn = h1 & 15;
  if ((raw & 0xFFF0F0F0u) == 0xFB90F0F0u || (raw & 0xFFF0F0F0u) == 0xFBB0F0F0u) {  // SDIV/UDIV
    Form f;
    f.kind = Kind::Divide;
    f.rm = h2 & 15;
    return f;
  }
  if ((h1 & 0xFE40) == 0xE800) {  // load/store multiple, RFE (SRS uses a banked SP: not checked)
    unsigned op = (h1 >> 7) & 3;
    bool l = (h1 >> 4) & 1;
    if (op == 1 || op == 2) return multiple(!l, rn, unsigned(std::popcount(h2)), op == 2, op == 1);
    if (l && (h2 == 0xC000)) return multiple(false, rn, 2, op == 0, op == 3);
    return {};
  }
  if ((h1 & 0xFE40) == 0xE840) {  // dual, exclusive, table branch
    unsigned op1 = (h1 >> 7) & 3, op2 = (h1 >> 4) & 3, op3 = (h2 >> 4) & 15;
    if (op1 == 0 && op2 < 2) {  // STREX/LDREX: Rn + imm8 * 4
      Form f = memory(4, op2 == 0, rn);
      f.imm = (h2 & 0xFF) * 4;
      return f;
    }
    if (op1 == 1 && op2 < 2) {
      if (op2 == 1 && op3 == 1) {  // TBH: Rn + Rm * 2
        if (!strict) return {};
        Form f = memory(2, false, rn);
        f.rm = h2 & 15;
        f.shift = 1;
        return f;
      }
      uint8_t a = op3 == 5 ? 2 : op3 == 7 ? 8 : 1;  // exclusive byte, halfword, doubleword
      return a > 1 && op3 >= 4 ? memory(a, op2 == 0, rn) : Form{};
    }
    // LDRD/STRD: 1110 100P U1W L
    bool p = (h1 >> 8) & 1, w = (h1 >> 5) & 1;
    if (!p && !w) return {};
    Form f = memory(4, !((h1 >> 4) & 1), rn);
    f.index = p;
    f.add = (h1 >> 7) & 1;
    f.alignPc = true;
    f.imm = (h2 & 0xFF) * 4;
    return f;
  }
  if ((h1 & 0xFE00) == 0xF800) {  // single loads/stores
    unsigned size = (h1 >> 5) & 3;
    bool load = (h1 >> 4) & 1;
    if (!strict || size == 0 || size == 3) return {};
    if (size == 1 && load && ((h2 >> 12) & 15) == 15) return {};  // hints
    if (!load && ((h1 >> 8) & 1)) return {};
    Form f = memory(size == 2 ? 4 : 2, !load, rn);
    f.alignPc = true;
    if (rn == 15) {  // literal: PC +/- imm12
      f.add = (h1 >> 7) & 1;
      f.imm = h2 & 0xFFF;
    } else if ((h1 >> 7) & 1) {
      f.imm = h2 & 0xFFF;
    } else if ((h2 >> 11) & 1) {  // imm8, indexed as P U W say
      f.index = (h2 >> 10) & 1;
      f.add = (h2 >> 9) & 1;
      f.imm = h2 & 0xFF;
    } else if (((h2 >> 6) & 63) == 0) {  // Rn + Rm << imm2
      f.rm = h2 & 15;
      f.shift = (h2 >> 4) & 3;
    } else {
      return {};
    }
    return f;
  }
  return vfp(raw);
}

uint32_t shifted(uint32_t v, unsigned type, unsigned amount, uint32_t cpsr) {
  switch (type) {
    case 0: return v << amount;
    case 1: return amount ? v >> amount : 0;
    case 2: return uint32_t(int32_t(v) >> (amount ? amount : 31));
    default: return amount ? std::rotr(v, int(amount)) : ((cpsr & arm::kPsrC) << 2) | (v >> 1);  // RRX
  }
}

}  // namespace

Form formOf(uint32_t raw, bool thumb, uint8_t size, uint32_t sctlr) {
  const bool strict = sctlr & kSctlrA;
  arm::Cp15Op op = arm::decodeCp15(raw, thumb, size);
  if (op.valid && !op.read && op.opc1 == 0 && op.crn == 1 && op.crm == 0 && op.opc2 == 0) {
    Form f;
    f.kind = Kind::SctlrWrite;
    f.rm = op.rt;
    return f;
  }
  if (!thumb) return arm(raw, strict);
  if (size == 2) return thumb16(raw, strict);
  Form f = thumb32(raw, strict);
  return f.kind == Kind::Divide && !(sctlr & kSctlrDz) ? Form{} : f;
}

uint32_t addressOf(const Form& f, const timing::CpuView& regs, uint32_t pc, bool thumb) {
  uint32_t base = f.rn == 15 ? pc + (thumb ? 4 : 8) : regs.reg(f.rn);
  if (f.rn == 15 && f.alignPc) base &= ~3u;
  if (!f.index) return base;
  uint32_t off = f.imm;
  if (f.rm != 0xFF) off = shifted(regs.reg(f.rm), f.shiftType, f.shift, f.shiftType == 3 ? regs.cpsr() : 0);
  return f.add ? base + off : base - off;
}

}  // namespace rm46::sim::precheck
