/*
 * Matches ARM and Thumb instructions by their bit patterns and evaluates condition codes. No state
 * is kept: each function works from its arguments alone. The decoders return a struct whose valid
 * flag stays false when nothing matches, so test it before using the other fields.
 */
#include "cpu/arm.hpp"

namespace rm46::sim::arm {

// Conditions come in pairs that differ in bit 0: the upper three bits pick the test and an odd
// code inverts it. For example 0xC (GT) gives !z && n == v, and 0xD (LE) the opposite. 14 and 15
// return before the inversion, or 15 would never pass.
bool conditionPasses(unsigned cond, uint32_t cpsr) {
  bool n = cpsr & kPsrN, z = cpsr & kPsrZ, c = cpsr & kPsrC, v = cpsr & kPsrV;
  bool r;
  switch (cond >> 1) {
    case 0: r = z; break;
    case 1: r = c; break;
    case 2: r = n; break;
    case 3: r = v; break;
    case 4: r = c && !z; break;
    case 5: r = n == v; break;
    case 6: r = !z && n == v; break;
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
    w = 0xE0000000u | (raw & 0x0FFFFFFF);
  } else {
    w = raw;
    op.cond = uint8_t(raw >> 28);
    if (op.cond == 0xF) return op;  // MRC2/MCR2
  }
  // With bit 4 clear the word is a CDP, which transfers no core register.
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
  // Drops the condition and the three register fields; bits 27..20 are then 0x71 for SDIV and 0x73
  // for UDIV.
  uint32_t m = raw & 0x0FF0F0F0u;
  return m == 0x0710F010u || m == 0x0730F010u;
}

Call decodeCall(uint32_t raw, bool thumb, uint8_t size, uint32_t pc) {
  Call c;
  auto sext = [](uint32_t v, unsigned bits) { return uint32_t(int32_t(v << (32 - bits)) >> (32 - bits)); };
  if (!thumb) {
    unsigned cond = raw >> 28;
    if (cond == 0xF && (raw & 0x0E000000u) == 0x0A000000u) {  // BLX imm (A2), to Thumb
      c.valid = true;
      // Bit 24 becomes bit 1 of the target, since Thumb code can start on a halfword.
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
  bool bl = (raw & 0xF800D000u) == 0xF000D000u, blx = (raw & 0xF800D001u) == 0xF000C000u;
  if (!bl && !blx) return c;
  uint32_t s = (raw >> 26) & 1, j1 = (raw >> 13) & 1, j2 = (raw >> 11) & 1;
  // J1 and J2 carry offset bits 23 and 22 combined with the sign. In 0xF7FFFFFE s, j1 and j2 are
  // 1, so i1 and i2 are 1, imm is 0x1FFFFFC (-4) and the target is pc itself.
  uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
  uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | (((raw >> 16) & 0x3FF) << 12) | ((raw & 0x7FF) << 1);
  c.valid = true;
  c.target = (blx ? ((pc + 4) & ~3u) : pc + 4) + sext(imm, 25);  // BL (T1), BLX imm (T2), to ARM
  return c;
}

}  // namespace rm46::sim::arm
