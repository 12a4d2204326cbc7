// Coprocessor transfers, status register moves, barriers and traps.
#include "timing/r4f/decode_classes.hpp"

namespace rm46::timing::r4f::decoding {

namespace {
// Every core register operand as a destination of the given latency.
void coreDestinations(Builder& b, const cs_arm& a, unsigned lat) {
  for (int i = 0; i < a.op_count; ++i)
    if (a.operands[i].type == ARM_OP_REG && coreIndex(a.operands[i].reg) >= 0) b.coreDst(a.operands[i], lat);
}
}  // namespace

// Immediates and registers outside the core set are passed over, so callers can hand in the whole
// operand list. vmsr uses it as well.
void coreSources(Builder& b, const cs_arm& a) {
  for (int i = 0; i < a.op_count; ++i)
    if (a.operands[i].type == ARM_OP_REG && coreIndex(a.operands[i].reg) >= 0)
      b.srcOp(a.operands[i], Use::Normal);
}

void coprocessorRead(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = Kind::CpRead;
  // In MRC p15, 0, r0, c1, c0, 0 the core register is operand 2, after the coprocessor number and
  // the first opcode. Register 15 there means the flags, so no PC write is recorded.
  if (a.op_count > 2 && a.operands[2].type == ARM_OP_REG) {
    if (coreIndex(a.operands[2].reg) == 15 || a.operands[2].reg == ARM_REG_APSR_NZCV)
      e.setsFlags = true;  // MRC to APSR_nzcv
    else
      b.coreDst(a.operands[2], b.p.kMrcLatency);
  }
}
void coprocessorReadPair(Builder& b, const cs_insn& in) {
  b.e.kind = Kind::CpRead;
  coreDestinations(b, in.detail->arm, b.p.kMrcLatency);
}
// MCR to CP15 c1, c6 or c7 (system control, MPU, caches) flushes the pipeline.
void coprocessorWrite(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  e.kind = Kind::CpWrite;
  coreSources(b, in.detail->arm);
  // The fields are taken from the encoding: 0xEE070F15, an MCR to p15 with c7, gives coproc 15 and
  // crn 7 and so pays the flush.
  unsigned coproc = (e.raw >> 8) & 0xFu, crn = (e.raw >> 16) & 0xFu;
  // Other coprocessor writes, such as MCRR, use bits 16 to 19 for something else, so crn counts
  // only for MCR and MCR2.
  bool mcr = in.id == ARM_INS_MCR || in.id == ARM_INS_MCR2;
  if (mcr && coproc == 15 && (crn == 1 || crn == 6 || crn == 7)) e.cycles = 1 + b.p.kCp15FlushExtra;
}
// The status register includes the condition flags, so the read must wait for the last instruction
// that set them.
void mrs(Builder& b, const cs_insn& in) {
  b.e.kind = Kind::Mrs;
  b.e.readsFlags = true;
  b.coreDst(in.detail->arm.operands[0], b.p.kAluLatency);
}
void serialising(Builder& b, const cs_insn&) {
  b.e.kind = Kind::Serialising;
  b.e.cycles = b.p.kSerialisingCycles;
}
void barrier(Builder& b, const cs_insn&) { b.e.kind = Kind::Barrier; }
void isb(Builder& b, const cs_insn&) {
  b.e.kind = Kind::Isb;
  b.e.cycles = b.p.kIsbCycles;
}
void trap(Builder& b, const cs_insn&) { b.e.kind = Kind::Trap; }

void decodeMsr(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  bool spsr, mask;
  // Thumb and Arm encodings keep the SPSR bit and the field mask in different places. For Arm, MSR
  // CPSR_f, r0 has mask 8, whose low two bits are 0, so it only writes flags; CPSR_c has mask 1
  // and serialises.
  if (e.thumb) {
    spsr = (e.raw >> 20) & 1u;
    mask = ((e.raw >> 8) & 0x3u) != 0;  // c or x field
  } else {
    spsr = (e.raw >> 22) & 1u;
    mask = ((e.raw >> 16) & 0x3u) != 0;
  }
  for (int i = 0; i < a.op_count; ++i)
    if (a.operands[i].type == ARM_OP_REG) b.srcOp(a.operands[i], Use::Normal);
  if (!spsr && !mask) {
    e.kind = Kind::MsrFlags;
    e.setsFlags = true;
  } else {
    e.kind = Kind::Serialising;
    e.cycles = b.p.kSerialisingCycles;
  }
}

}  // namespace rm46::timing::r4f::decoding
