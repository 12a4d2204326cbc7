// The FPU: data processing, moves, compares, loads and stores, system registers.
#include "timing/r4f/decode_classes.hpp"

namespace rm46::timing::r4f::decoding {

// Registers of the list go straight into dstMask or srcMask as bits instead of through fpDst and
// srcOp, so a list of any length takes no separate source or destination entries.
void decodeFpMulti(Builder& b, const cs_insn& in, bool load) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = load ? Kind::FpLoadMulti : Kind::FpStoreMulti;
  int first = multiBase(b, a, in.id == ARM_INS_VPUSH || in.id == ARM_INS_VPOP);
  // 64 is one above the highest bit of the masks and means that no register has been seen; an
  // empty list then reports kS0 as its first register.
  unsigned lo = 64, n = 0;
  for (int i = first; i < a.op_count; ++i) {
    b.each(a.operands[i], [&](unsigned r) {
      if (r < lo) lo = r;
      ++n;
      (load ? e.dstMask : e.srcMask) |= 1ull << r;
    });
  }
  e.fpDouble = a.op_count > first && isD(a.operands[first].reg);
  e.listFirst = static_cast<uint8_t>(lo == 64 ? kS0 : lo);
  e.nregs = static_cast<uint8_t>(n);
  // The base is written for loads and stores alike. multiBase must have run first, as it sets both
  // writeback and base.
  if (e.writeback) e.dstMask |= 1ull << e.base;
}

// VMOV in all its forms: immediate, FP to FP, core to FP, FP to core.
void decodeVmov(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  const cs_arm_op* o = a.operands;
  if (a.op_count < 2 || o[0].type != ARM_OP_REG) {
    e.kind = Kind::Undefined;
    return;
  }
  bool dstFp = isFp(o[0].reg);
  // The last operand decides between the FPU and core forms because core registers come last: in
  // VMOV s0, s1, r0, r1 operand 1 is an FP register, yet the sources are core registers.
  bool lastFp = o[a.op_count - 1].type == ARM_OP_REG && isFp(o[a.op_count - 1].reg);
  // Tested before the other forms, because an immediate move also has an FP destination and would
  // otherwise be taken for a core transfer.
  if (o[1].type == ARM_OP_FP || o[1].type == ARM_OP_IMM) {  // VMOV.F32/.F64 Sd, #imm
    e.kind = Kind::FpData;
    e.fpDouble = isD(o[0].reg);
    e.fpClass = e.fpDouble ? FpClass::ArithD : FpClass::Arith;
    b.fpDst(o[0], e.fpClass);
    e.pair = e.fpDouble ? 0 : kPairFpS;
    return;
  }
  if (dstFp && lastFp) {  // register to register inside the FPU
    e.kind = Kind::FpData;
    e.fpDouble = isD(o[0].reg);
    e.fpClass = e.fpDouble ? FpClass::ArithD : FpClass::Mov;
    // Sources use FpVmov here, not the FpEarly of other FP data processing, so a register move can
    // have its own distance from the producer.
    for (int i = 1; i < a.op_count; ++i) b.srcOp(o[i], Use::FpVmov);
    b.fpDst(o[0], e.fpClass);
    e.pair = e.fpDouble ? 0 : kPairVmov;
    return;
  }
  if (dstFp) {  // core to FP: the FP registers come first, then the core ones
    e.kind = Kind::FpData;
    e.fpClass = FpClass::CoreToFp;
    // Counts in single-precision units: a whole D register is 2, an S register or one lane of a D
    // register is 1. VMOV s0, r0 gives 1 and may pair; VMOV d0, r0, r1 gives 2 and may not.
    unsigned nfp = 0;
    for (int i = 0; i < a.op_count; ++i) {
      if (isFp(o[i].reg)) {
        b.fpDst(o[i], FpClass::CoreToFp);
        nfp += isD(o[i].reg) && o[i].vector_index < 0 ? 2 : 1;
      } else {
        b.srcOp(o[i], Use::Normal);
      }
    }
    e.pair = nfp == 1 ? kPairVmov : 0;
    return;
  }
  // FP to core
  e.kind = Kind::FpToCore;
  unsigned nfp = 0;
  // Each operand is sorted by its register, so one loop serves one or two core destinations and S,
  // D or lane sources.
  for (int i = 0; i < a.op_count; ++i) {
    if (isFp(o[i].reg)) {
      b.srcOp(o[i], Use::FpEarly);
      nfp += isD(o[i].reg) && o[i].vector_index < 0 ? 2 : 1;
    } else {
      b.coreDst(o[i], b.p.kFpToCoreLatency);
    }
  }
  e.pair = nfp == 1 ? kPairVmov : 0;
}

// FP data processing with the destination first; accumulating forms read it too.
void decodeFpOp(Builder& b, const cs_insn& in, FpClass single, FpClass dbl, bool accumulate) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  const cs_arm_op* o = a.operands;
  e.kind = Kind::FpData;
  e.fpDouble = false;
  // One D operand anywhere makes the operation double. VCVT.F32.F64 s0, d1 has a single
  // destination but still takes the double class.
  for (int i = 0; i < a.op_count; ++i)
    if (o[i].type == ARM_OP_REG && isD(o[i].reg)) e.fpDouble = true;
  e.fpClass = e.fpDouble ? dbl : single;
  // An accumulating form reads its destination as FpAcc, a use of its own. The else keeps the same
  // register from being added twice.
  if (accumulate) b.srcOp(o[0], Use::FpAcc);
  else if (o[0].access & CS_AC_READ) b.srcOp(o[0], Use::FpEarly);  // VCVT fixed point
  for (int i = 1; i < a.op_count; ++i)
    if (o[i].type == ARM_OP_REG) b.srcOp(o[i], Use::FpEarly);
  b.fpDst(o[0], e.fpClass);
  // Pairing comes from the parameter table, so an override of a class's pairs column changes the
  // decoded entry.
  bool pairs = b.p.fp(e.fpClass).pairs;
  e.pair = pairs ? kPairFpS : 0;
}

// A compare writes no FP data register. Its result is kRegFpFlags, which vmrs reads as a source,
// so the wait between VCMP and VMRS falls out of the ordinary register dependency. The immediate
// in a compare with zero is skipped.
void decodeFpCompare(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = Kind::FpData;
  e.fpDouble = isD(a.operands[0].reg);
  e.fpClass = e.fpDouble ? FpClass::CmpD : FpClass::Arith;
  for (int i = 0; i < a.op_count; ++i)
    if (a.operands[i].type == ARM_OP_REG) b.srcOp(a.operands[i], Use::FpEarly);
  b.dst(kRegFpFlags, b.p.kVcmpToVmrs, b.p.kVcmpToVmrs, b.p.kVcmpToVmrs);
  e.pair = e.fpDouble ? 0 : kPairFpS;
}

void decodeFpSingle(Builder& b, const cs_insn& in, bool load) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  int m = memOperand(a);
  // Exactly one operand must come before the memory operand, because operand 0 is used below as
  // the data register without another check.
  if (m != 1) {
    e.kind = Kind::Undefined;
    return;
  }
  e.kind = load ? Kind::FpLoad : Kind::FpStore;
  e.fpDouble = isD(a.operands[0].reg);
  e.memSize = e.fpDouble ? 8 : 4;
  int base = coreIndex(a.operands[1].mem.base);
  if (base >= 0) {
    e.base = static_cast<uint8_t>(base);
    b.src(static_cast<unsigned>(base), Use::VeryEarly);
  }
  if (load) {
    e.fpClass = e.fpDouble ? FpClass::Load64 : FpClass::Load32;
    b.fpDst(a.operands[0], e.fpClass);
  } else {
    b.srcOp(a.operands[0], Use::FpEarly);
  }
  e.pair = e.fpDouble ? 0 : (load ? kPairVldr : kPairVstr);
}

void fpAddMul(Builder& b, const cs_insn& in) { decodeFpOp(b, in, FpClass::AddMul, FpClass::AddMulD, false); }
void fpMac(Builder& b, const cs_insn& in) { decodeFpOp(b, in, FpClass::Mac, FpClass::MacD, true); }
void fpDivSqrt(Builder& b, const cs_insn& in) {
  decodeFpOp(b, in, FpClass::DivSqrt, FpClass::DivSqrtD, false);
}
void fpAbsNeg(Builder& b, const cs_insn& in) { decodeFpOp(b, in, FpClass::Arith, FpClass::ArithD, false); }
// Both precisions share the Cvt class. The pair class is cleared after decodeFpOp, which has just
// set it from the table.
void fpConvert(Builder& b, const cs_insn& in) {
  decodeFpOp(b, in, FpClass::Cvt, FpClass::Cvt, false);
  b.e.pair = 0;
}
// Only the transfer to APSR_nzcv depends on an earlier FP compare, and it produces core flags
// instead of a register. Reads into a core register are system accesses with their own latency.
void vmrs(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm_op& o = in.detail->arm.operands[0];
  if (o.type == ARM_OP_REG && o.reg == ARM_REG_APSR_NZCV) {
    e.kind = Kind::VmrsFlags;
    b.src(kRegFpFlags, Use::Normal);
    e.setsFlags = true;
  } else {
    e.kind = Kind::FpSys;
    b.coreDst(o, b.p.kFpSysLatency);
  }
}

void vmsr(Builder& b, const cs_insn& in) {
  b.e.kind = Kind::FpSys;
  coreSources(b, in.detail->arm);
}

}  // namespace rm46::timing::r4f::decoding
