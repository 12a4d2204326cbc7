// Data processing, shifts, hints, multiplies and divides.
#include "timing/r4f/decode_classes.hpp"

namespace rm46::timing::r4f::decoding {

namespace {
// Relies on Capstone's enum order, in which the shift types with the amount in a register come
// after the immediate ones.
bool shiftByRegister(arm_shifter t) { return t >= ARM_SFT_ASR_REG; }

// Data processing: op0 is the destination unless the instruction only compares.
void decodeAlu(Builder& b, const cs_insn& in, bool compare, unsigned lat, bool extend) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = Kind::Alu;
  bool regShift = false;
  int first = 0;
  // The last register is found before the main loop because an extend shifts only that one: in
  // UXTAB r0, r1, r2 the rotated r2 is Early while the addend r1 stays Normal.
  int lastReg = -1;
  for (int i = 0; i < a.op_count; ++i)
    if (a.operands[i].type == ARM_OP_REG) lastReg = i;
  if (!compare && a.op_count > 0 && a.operands[0].type == ARM_OP_REG) {
    const cs_arm_op& d = a.operands[0];
    // MOVT, BFI and BFC keep part of the old destination value, so the destination is also a
    // source, whatever access flags Capstone reports.
    if ((d.access & CS_AC_READ) || in.id == ARM_INS_MOVT || in.id == ARM_INS_BFI ||
        in.id == ARM_INS_BFC)
      b.srcOp(d, Use::Normal);
    b.coreDst(d, lat);
    // Skips the destination in the source loop. For a compare first stays 0, so operand 0 is read
    // like the others.
    first = 1;
  }
  for (int i = first; i < a.op_count; ++i) {
    const cs_arm_op& o = a.operands[i];
    if (o.type != ARM_OP_REG) continue;
    Use u = Use::Normal;
    if (o.shift.type != ARM_SFT_INVALID) {
      u = Use::Early;
      if (shiftByRegister(o.shift.type)) {
        regShift = true;
        // For a register shift, shift.value holds a register id and not a count, so it goes
        // through coreIndex and becomes a second Early source of the same operand.
        if (int s = coreIndex(o.shift.value); s >= 0) b.src(static_cast<unsigned>(s), Use::Early);
      }
      if (o.shift.type == ARM_SFT_RRX || o.shift.type == ARM_SFT_RRX_REG) e.readsFlags = true;
    }
    if (extend && i == lastReg) u = Use::Early;
    b.srcOp(o, u);
  }
  e.setsFlags = a.update_flags || compare;
  // A 16-bit Thumb data-processing instruction sets the flags only outside an IT block. Compares
  // are excluded because they set them inside one too.
  e.flagsOutsideItOnly = e.thumb && e.size == 2 && e.setsFlags && !compare;
  // MOV r0, #1 and MOV r0, r1 get kPairMov. A move whose source operand carries a shift falls
  // through to the ALU class.
  bool plainMove = (in.id == ARM_INS_MOV || in.id == ARM_INS_MVN || in.id == ARM_INS_MOVW) &&
                   a.op_count == 2 &&
                   (a.operands[1].type == ARM_OP_IMM ||
                    (a.operands[1].type == ARM_OP_REG &&
                     a.operands[1].shift.type == ARM_SFT_INVALID));
  e.pair = plainMove ? uint16_t{kPairMov} : static_cast<uint16_t>(kPairAlu | (regShift ? kPairRegShift : 0));
  // Has to come after the pair class is chosen, since a write to the PC overrides it.
  if (e.writesPc) {
    e.cycles = b.p.kPcWriteCycles;
    e.exceptionReturn = e.setsFlags;  // MOVS/SUBS pc, lr restore the CPSR
    e.pair = 0;
  }
}
}  // namespace

// Shift instructions (and MOV with a shift, which Capstone prints as one): every register operand
// is shifted or is the shift amount, so all are Early; two register sources mean a register shift.
void decodeShift(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = Kind::Alu;
  // Counts register sources to tell the two forms apart. LSL r0, r1, #3 reads one register; LSL
  // r0, r1, r2 reads two and gets kPairRegShift. The two-operand LSLS r0, r1 also reaches two,
  // because its destination is read as the value to shift.
  unsigned regs = 0;
  const cs_arm_op& d = a.operands[0];
  if (d.access & CS_AC_READ) {
    b.srcOp(d, Use::Early);
    ++regs;
  }
  b.coreDst(d, b.p.kAluLatency);
  for (int i = 1; i < a.op_count; ++i) {
    if (a.operands[i].type != ARM_OP_REG) continue;
    b.srcOp(a.operands[i], Use::Early);
    ++regs;
  }
  // RRX moves the carry flag into the top bit, so it depends on whatever last set the flags.
  e.readsFlags = in.id == ARM_INS_RRX;
  e.setsFlags = a.update_flags;
  e.flagsOutsideItOnly = e.thumb && e.size == 2 && e.setsFlags;
  e.pair = static_cast<uint16_t>(kPairAlu | (regs >= 2 ? uint16_t{kPairRegShift} : uint16_t{0}));
  if (e.writesPc) {
    e.cycles = b.p.kPcWriteCycles;
    e.pair = 0;
  }
}

// ndst selects the operand layout. With 2, operands 0 and 1 are the low and high results and 2 and
// 3 the factors; otherwise operand 0 is the result, 1 and 2 the factors and 3 an optional
// accumulator. Factors are Early and accumulators Late.
void decodeMul(Builder& b, const cs_insn& in, unsigned cycles, unsigned lat, unsigned ndst,
               Acc acc) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = Kind::Mul;
  e.cycles = static_cast<uint8_t>(cycles);
  e.mul64 = ndst == 2;
  const cs_arm_op* o = a.operands;
  if (ndst == 2) {
    b.srcOp(o[2], Use::Early);
    b.srcOp(o[3], Use::Early);
    // The long accumulating forms add to the old value of the result pair, so both destinations
    // are sources as well.
    if (acc == Acc::LoHi) {
      b.srcOp(o[0], Use::Late);
      b.srcOp(o[1], Use::Late);
    }
    b.coreDst(o[0], lat);
    b.coreDst(o[1], lat);
  } else {
    b.srcOp(o[1], Use::Early);
    b.srcOp(o[2], Use::Early);
    // The count test keeps a three-operand form from reading past its operand list.
    if (acc == Acc::Ra && a.op_count > 3) b.srcOp(o[3], Use::Late);
    b.coreDst(o[0], lat);
  }
  e.setsFlags = a.update_flags;
  e.flagsOutsideItOnly = e.thumb && e.size == 2 && e.setsFlags;
  e.pair = kPairMulDiv;
}

void compare(Builder& b, const cs_insn& in) { decodeAlu(b, in, true, b.p.kAluLatency, false); }
// The loop in decodeAlu marks a flag read only for an RRX operand, so the carry input has to be
// added here.
void withCarry(Builder& b, const cs_insn& in) {
  decodeAlu(b, in, false, b.p.kAluLatency, false);
  b.e.readsFlags = true;
}
void alu(Builder& b, const cs_insn& in) { decodeAlu(b, in, false, b.p.kAluLatency, false); }
// The PC base of ADR is implied and not listed as an operand, so decodeAlu cannot find it.
void adr(Builder& b, const cs_insn& in) {
  decodeAlu(b, in, false, b.p.kAluLatency, false);
  b.e.readsPc = true;
}
void saturate(Builder& b, const cs_insn& in) { decodeAlu(b, in, false, b.p.kSaturateLatency, false); }
void sad(Builder& b, const cs_insn& in) {
  decodeAlu(b, in, false, b.p.kSadLatency, false);
  b.e.pair = 0;
}
// Borrows the operand layout of decodeMul, then undoes what is specific to the multiplier: the
// kind, the pair class and the Early factors. The accumulator keeps its Late use.
void sadAccumulate(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  decodeMul(b, in, 1, b.p.kSadLatency, 1, Acc::Ra);
  e.kind = Kind::Alu;
  e.pair = 0;
  for (unsigned i = 0; i < e.nsrc; ++i)  // USADA8 operands are not multiplier inputs
    if (e.src[i].use == Use::Early) e.src[i].use = Use::Normal;
}
void extend(Builder& b, const cs_insn& in) { decodeAlu(b, in, false, b.p.kAluLatency, true); }
void hint(Builder& b, const cs_insn&) {
  b.e.kind = Kind::Alu;
  b.e.pair = kPairMov;
}
void noOperands(Builder& b, const cs_insn&) { b.e.kind = Kind::Alu; }

void divide(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm_op* o = in.detail->arm.operands;
  e.kind = Kind::Div;
  e.signedDiv = in.id == ARM_INS_SDIV;
  // The register numbers are kept so that the latency can be worked out from the operand values:
  // UDIV r0, r1, r2 gives divN 1 and divM 2. A register outside the core set becomes 0, as the
  // fields are unsigned.
  int n = coreIndex(o[1].reg), m = coreIndex(o[2].reg);
  e.divN = static_cast<uint8_t>(n < 0 ? 0 : n);
  e.divM = static_cast<uint8_t>(m < 0 ? 0 : m);
  b.srcOp(o[1], Use::Normal);
  b.srcOp(o[2], Use::Normal);
  b.coreDst(o[0], b.p.kDivFailedLatency);  // the real latency is computed from the operands
  e.pair = kPairMulDiv;
}

}  // namespace rm46::timing::r4f::decoding
