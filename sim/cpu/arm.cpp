/*
 * Recognises instructions by masking and comparing their bits, and evaluates ARM condition codes
 * against the flags in a CPSR value. Nothing is stored between calls: each result follows from the
 * arguments alone. A 32-bit Thumb instruction must arrive with its first halfword in bits 31..16,
 * and size separates it from the 16-bit forms. The pc argument is the instruction's own address;
 * the decoders add the 8 (ARM) or 4 (Thumb) that the core sees when it reads the pc. A word that
 * matches no pattern leaves valid false or op None, so test that before using other fields.
 */
#include "cpu/arm.hpp"

namespace rm46::sim::arm {

bool conditionPasses(unsigned cond, uint32_t cpsr) {
  bool n = cpsr & kPsrN, z = cpsr & kPsrZ, c = cpsr & kPsrC, v = cpsr & kPsrV;
  bool r;
  // Codes come in pairs that differ in bit 0, the odd one being the inverse of the even. Code 11
  // (LT) gives 11 >> 1 = 5, so r is n == v, and the odd bit turns it into n != v.
  switch (cond >> 1) {
    case 0: r = z; break;
    case 1: r = c; break;
    case 2: r = n; break;
    case 3: r = v; break;
    case 4: r = c && !z; break;
    case 5: r = n == v; break;
    case 6: r = !z && n == v; break;
    // Returns at once instead of breaking: the inversion below would make 15 never pass.
    default: return true;  // AL (and the unconditional space)
  }
  return (cond & 1) ? !r : r;
}

Cp15Op decodeCp15(uint32_t raw, bool thumb, uint8_t size) {
  Cp15Op op;
  uint32_t w;  // bits in the ARM layout: [27:24]=1110, [20]=L, [11:8]=coproc, [4]=1
  if (thumb) {
    if (size != 4) return op;
    uint32_t hw0 = raw >> 16;
    if ((hw0 & 0xFF00) != 0xEE00) return op;  // MRC/MCR T1 (not the MRC2 space 0xFE)
    // Thumb keeps the coprocessor fields at the ARM bit positions, so the extraction below serves
    // both states.
    w = 0xE0000000u | (raw & 0x0FFFFFFF);
  } else {
    w = raw;
    op.cond = uint8_t(raw >> 28);
    if (op.cond == 0xF) return op;  // MRC2/MCR2
  }
  // Bit 4 separates MRC/MCR from CDP, which shares bits 27..24.
  if ((w & 0x0F000010u) != 0x0E000010u || ((w >> 8) & 0xF) != 15) return op;
  op.valid = true;
  op.read = (w >> 20) & 1;
  op.opc1 = (w >> 21) & 7;
  op.crn = (w >> 16) & 0xF;
  op.rt = (w >> 12) & 0xF;
  op.opc2 = (w >> 5) & 7;
  op.crm = w & 0xF;
  return op;
}

bool isBranchToSelf(uint32_t raw, bool thumb, uint8_t size) {
  // The offset field 0xFFFFFE is -2 words, or -8 bytes, which cancels the pc + 8 base. In T2,
  // 0x7FE is -2 halfwords, cancelling pc + 4.
  if (!thumb) return raw == 0xEAFFFFFEu;           // B .
  if (size == 2) return (raw & 0xFFFF) == 0xE7FEu;  // B . (T2)
  return raw == 0xF7FFBFFEu;                       // B.W . (T4)
}

bool isWaitForInterrupt(uint32_t raw, bool thumb, uint8_t size) {
  if (!thumb) return (raw & 0x0FFFFFFFu) == 0x0320F003u && (raw >> 28) != 0xF;
  if (size == 2) return (raw & 0xFFFF) == 0xBF30u;
  return raw == 0xF3AF8003u;
}

bool isArmStateDivide(uint32_t raw, bool thumb) {
  if (thumb || (raw >> 28) == 0xF) return false;
  // The mask drops the condition and the three register fields, leaving one pattern for SDIV and
  // one for UDIV.
  uint32_t m = raw & 0x0FF0F0F0u;
  return m == 0x0710F010u || m == 0x0730F010u;
}

Call decodeCall(uint32_t raw, bool thumb, uint8_t size, uint32_t pc) {
  Call c;
  // Moves the field's sign bit up to bit 31, then shifts back arithmetically: 0xFFFFFE with 24
  // bits becomes -2.
  auto sext = [](uint32_t v, unsigned bits) { return uint32_t(int32_t(v << (32 - bits)) >> (32 - bits)); };
  if (!thumb) {
    unsigned cond = raw >> 28;
    if (cond == 0xF && (raw & 0x0E000000u) == 0x0A000000u) {  // BLX imm (A2), to Thumb
      c.valid = true;
      // Bit 24 lands in bit 1 of the target, so a Thumb destination can be halfword aligned.
      c.target = pc + 8 + (sext(raw & 0xFFFFFF, 24) << 2) + ((raw >> 23) & 2);
    } else if (cond != 0xF && (raw & 0x0F000000u) == 0x0B000000u) {  // BL (A1)
      c.valid = true;
      c.target = pc + 8 + (sext(raw & 0xFFFFFF, 24) << 2);
    } else if (cond != 0xF && (raw & 0x0FFFFFF0u) == 0x012FFF30u) {  // BLX Rm (A1)
      c.valid = c.viaReg = true;
      c.rm = raw & 0xF;
    }
    return c;
  }
  if (size == 2) {
    if ((raw & 0xFF87u) == 0x4780u) {  // BLX Rm (T1)
      c.valid = c.viaReg = true;
      c.rm = (raw >> 3) & 0xF;
    }
    return c;
  }
  // J1 and J2 (bits 13 and 11) are left out of both masks because they carry offset bits.
  bool bl = (raw & 0xF800D000u) == 0xF000D000u, blx = (raw & 0xF800D001u) == 0xF000C000u;
  if (!bl && !blx) return c;
  uint32_t s = (raw >> 26) & 1, j1 = (raw >> 13) & 1, j2 = (raw >> 11) & 1;
  // J1 and J2 are stored relative to the sign: when both are 1, i1 and i2 equal s and merely
  // extend it.
  uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
  uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | (((raw >> 16) & 0x3FF) << 12) | ((raw & 0x7FF) << 1);
  c.valid = true;
  // BLX rounds its base down to a word because ARM code is word aligned.
  c.target = (blx ? ((pc + 4) & ~3u) : pc + 4) + sext(imm, 25);  // BL (T1), BLX imm (T2), to ARM
  return c;
}

namespace {

// Zero is handled apart because a shift by 32 is undefined.
uint32_t ror(uint32_t v, unsigned n) { return n ? (v >> n) | (v << (32 - n)) : v; }

uint32_t thumbExpandImm(uint32_t imm12) {
  const uint32_t b = imm12 & 0xFF;
  // With the top two bits clear the byte is replicated: 0x1AB gives 0x00AB00AB. Otherwise bit 7 is
  // implied and the value rotated by 8 to 31: 0x400 gives 0x80 rotated by 8, or 0x80000000.
  if (imm12 >> 10 == 0) {
    switch ((imm12 >> 8) & 3) {
      case 0: return b;
      case 1: return b * 0x00010001u;
      case 2: return b * 0x01000100u;
      default: return b * 0x01010101u;
    }
  }
  return ror(0x80 | (imm12 & 0x7F), imm12 >> 7);
}

// A pc base is known at decode time, so it folds into a Constant. Subtractions pass a negated imm,
// which wraps to the right sum modulo 2^32. Callers pass pcValue 0 where rn cannot be 15.
SetReg plus(unsigned rd, unsigned rn, uint32_t imm, uint32_t pcValue) {
  if (rd == 15) return {};
  if (rn == 15) return {SetReg::Constant, uint8_t(rd), 0, pcValue + imm};
  return {SetReg::Plus, uint8_t(rd), uint8_t(rn), imm};
}

SetReg constant(unsigned rd, uint32_t v) {
  if (rd == 15) return {};
  return {SetReg::Constant, uint8_t(rd), 0, v};
}

}  // namespace

SetReg decodeSetReg(uint32_t raw, bool thumb, uint8_t size, uint32_t pc) {
  if (!thumb) {
    if (raw >> 28 != 0xE) return {};
    const unsigned rd = (raw >> 12) & 0xF, rn = (raw >> 16) & 0xF;
    const uint32_t pcValue = pc + 8;
    if ((raw & 0x0FF00000u) == 0x03000000u) return constant(rd, ((raw >> 4) & 0xF000) | (raw & 0xFFF));  // MOVW
    if ((raw & 0x0FF00000u) == 0x03400000u) {                                                           // MOVT
      if (rd == 15) return {};
      // rn repeats rd because the low half of the old value survives.
      return {SetReg::Top, uint8_t(rd), uint8_t(rd), ((raw >> 4) & 0xF000) | (raw & 0xFFF)};
    }
    // The mask ignores the S bit but requires a zero LSL, so shifted moves do not match.
    if ((raw & 0x0FEF0FF0u) == 0x01A00000u) return plus(rd, raw & 0xF, 0, pcValue);  // MOV Rd, Rm
    if ((raw & 0x0E000000u) != 0x02000000u) return {};
    // The byte rotates right by twice the 4-bit field: byte 1 with field 12 rotates by 24, giving
    // 0x100.
    const uint32_t imm = ror(raw & 0xFF, ((raw >> 8) & 0xF) * 2);
    switch ((raw >> 21) & 0xF) {
      case 0xD: return constant(rd, imm);       // MOV
      case 0xF: return constant(rd, ~imm);      // MVN
      case 0x4: return plus(rd, rn, imm, pcValue);   // ADD, ADR
      case 0x2: return plus(rd, rn, -imm, pcValue);  // SUB, ADR
      default: return {};
    }
  }
  // ADR reads the pc rounded down to a word: at 0x1002 the base is 0x1004, not 0x1006.
  const uint32_t pcAligned = (pc + 4) & ~3u;
  if (size == 2) {
    const unsigned lo = raw & 7, mid = (raw >> 3) & 7, top = (raw >> 8) & 7, imm8 = raw & 0xFF;
    if ((raw & 0xF800u) == 0x2000u) return constant(top, imm8);                     // MOVS #imm8
    if ((raw & 0xFE00u) == 0x1C00u) return plus(lo, mid, (raw >> 6) & 7, 0);         // ADDS #imm3
    if ((raw & 0xFE00u) == 0x1E00u) return plus(lo, mid, -((raw >> 6) & 7), 0);      // SUBS #imm3
    if ((raw & 0xF800u) == 0x3000u) return plus(top, top, imm8, 0);                  // ADDS #imm8
    if ((raw & 0xF800u) == 0x3800u) return plus(top, top, -imm8, 0);                 // SUBS #imm8
    if ((raw & 0xF800u) == 0xA000u) return constant(top, pcAligned + (imm8 << 2));   // ADR
    if ((raw & 0xF800u) == 0xA800u) return plus(top, 13, imm8 << 2, 0);              // ADD Rd, SP
    if ((raw & 0xFF80u) == 0xB000u) return plus(13, 13, (raw & 0x7F) << 2, 0);       // ADD SP, SP
    if ((raw & 0xFF80u) == 0xB080u) return plus(13, 13, -((raw & 0x7F) << 2), 0);   // SUB SP, SP
    if ((raw & 0xFFC0u) == 0x0000u) return plus(lo, mid, 0, 0);                      // MOVS Rd, Rm
    if ((raw & 0xFF00u) == 0x4600u) {                                                // MOV Rd, Rm
      // Rd's high bit sits apart in bit 7. A pc source is refused, since plus() would take the pc
      // as 0.
      const unsigned rd = ((raw >> 4) & 8) | lo, rm = (raw >> 3) & 0xF;
      return rm == 15 ? SetReg{} : plus(rd, rm, 0, 0);
    }
    return {};
  }
  const uint32_t hw1 = raw >> 16, hw2 = raw & 0xFFFF;
  if (hw2 & 0x8000u) return {};
  const unsigned rd = (hw2 >> 8) & 0xF, rn = hw1 & 0xF;
  // Joins i:imm3:imm8, scattered over both halfwords.
  const uint32_t imm12 = ((hw1 & 0x400u) << 1) | ((hw2 >> 4) & 0x700u) | (hw2 & 0xFF);
  if ((hw1 & 0xFA00u) == 0xF000u) {  // data processing, modified immediate
    const uint32_t imm = thumbExpandImm(imm12);
    // The compares CMN and CMP share the ADD and SUB opcodes with rd 15, so plus() rejects them.
    switch ((hw1 >> 5) & 0xF) {
      case 0x2: return rn == 15 ? constant(rd, imm) : SetReg{};   // MOV (ORR from the pc's slot)
      case 0x3: return rn == 15 ? constant(rd, ~imm) : SetReg{};  // MVN
      case 0x8: return rn == 15 ? SetReg{} : plus(rd, rn, imm, 0);    // ADD
      case 0xD: return rn == 15 ? SetReg{} : plus(rd, rn, -imm, 0);   // SUB
      default: return {};
    }
  }
  // MOVW and MOVT hold their top four bits where the others hold rn: 0xF2412034 yields 0x1234 for
  // r0.
  const uint32_t imm16 = ((hw1 & 0xF) << 12) | imm12;
  switch (hw1 & 0xFBF0u) {
    case 0xF200u: return plus(rd, rn, imm12, pcAligned);   // ADDW, ADR
    case 0xF2A0u: return plus(rd, rn, -imm12, pcAligned);  // SUBW, ADR
    case 0xF240u: return constant(rd, imm16);              // MOVW
    case 0xF2C0u: return rd == 15 ? SetReg{} : SetReg{SetReg::Top, uint8_t(rd), uint8_t(rd), imm16};  // MOVT
    default: return {};
  }
}

}  // namespace rm46::sim::arm
