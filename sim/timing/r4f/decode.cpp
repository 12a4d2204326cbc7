#include "timing/r4f/decode.hpp"

#include <capstone/capstone.h>

#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace rm46::timing::r4f {
namespace {

constexpr uint64_t kFlagsBit = 1ull << 48;

int coreIndex(unsigned r) {
  if (r >= ARM_REG_R0 && r <= ARM_REG_R12) return static_cast<int>(r - ARM_REG_R0);
  if (r == ARM_REG_SP) return 13;
  if (r == ARM_REG_LR) return 14;
  if (r == ARM_REG_PC) return 15;
  return -1;
}
bool isS(unsigned r) { return r >= ARM_REG_S0 && r <= ARM_REG_S31; }
bool isD(unsigned r) { return r >= ARM_REG_D0 && r <= ARM_REG_D31; }
bool isFp(unsigned r) { return isS(r) || isD(r); }

// Fills an Entry from operands; keeps the masks in step with the lists.
struct Builder {
  Entry& e;
  const Params& p;
  bool bad = false;  // names a register this core does not have (D16..D31)

  void src(unsigned reg, Use u) {
    if (reg == 15) {  // the PC never interlocks
      e.readsPc = true;
      return;
    }
    e.srcMask |= 1ull << reg;
    if (e.nsrc < kMaxSrc) e.src[e.nsrc++] = {static_cast<uint8_t>(reg), u};
  }
  void dst(unsigned reg, unsigned lat, unsigned latVmov = 0, unsigned latAcc = 0) {
    if (reg == 15) {
      e.writesPc = true;
      return;
    }
    e.dstMask |= 1ull << reg;
    if (e.ndst < kMaxDst)
      e.dst[e.ndst++] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(lat),
                         static_cast<uint8_t>(latVmov), static_cast<uint8_t>(latAcc)};
  }
  // Model registers named by a Capstone register operand: one core or S register, or the two
  // halves of a D register (one half when a scalar index is given).
  template <typename Fn>
  void each(const cs_arm_op& o, Fn fn) {
    unsigned r = o.reg;
    if (int c = coreIndex(r); c >= 0) return fn(static_cast<unsigned>(c));
    if (isS(r)) return fn(kS0 + (r - ARM_REG_S0));
    if (isD(r)) {
      unsigned d = r - ARM_REG_D0;
      if (d >= 16) {
        bad = true;
        return;
      }
      if (o.vector_index >= 0) return fn(kS0 + 2 * d + (o.vector_index & 1));
      fn(kS0 + 2 * d);
      fn(kS0 + 2 * d + 1);
    }
  }
  void srcOp(const cs_arm_op& o, Use u) {
    each(o, [&](unsigned r) { src(r, u); });
  }
  void fpDst(const cs_arm_op& o, FpClass c) {
    const FpTiming& t = p.fp(c);
    each(o, [&](unsigned r) { dst(r, t.toEarly, t.toVmov, t.toAcc); });
  }
  void coreDst(const cs_arm_op& o, unsigned lat) {
    each(o, [&](unsigned r) { dst(r, lat); });
  }
};

uint8_t condOf(arm_cc cc) {
  if (cc == ARM_CC_INVALID || cc == ARM_CC_AL) return kCondAl;
  return static_cast<uint8_t>(cc - ARM_CC_EQ);
}

bool shiftByRegister(arm_shifter t) { return t >= ARM_SFT_ASR_REG; }

unsigned accessSize(unsigned id) {
  switch (id) {
    case ARM_INS_LDRB: case ARM_INS_STRB: case ARM_INS_LDRSB: case ARM_INS_LDRBT:
    case ARM_INS_STRBT: case ARM_INS_LDRSBT: case ARM_INS_LDREXB: case ARM_INS_STREXB:
    case ARM_INS_TBB: case ARM_INS_SWPB:
      return 1;
    case ARM_INS_LDRH: case ARM_INS_STRH: case ARM_INS_LDRSH: case ARM_INS_LDRHT:
    case ARM_INS_STRHT: case ARM_INS_LDRSHT: case ARM_INS_LDREXH: case ARM_INS_STREXH:
    case ARM_INS_TBH:
      return 2;
    default:
      return 4;
  }
}

int memOperand(const cs_arm& a) {
  for (int i = 0; i < a.op_count; ++i)
    if (a.operands[i].type == ARM_OP_MEM) return i;
  return -1;
}

// Data processing: op0 is the destination unless the instruction only compares.
void decodeAlu(Builder& b, const cs_insn& in, bool compare, unsigned lat, bool extend) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = Kind::Alu;
  bool regShift = false;
  int first = 0;
  int lastReg = -1;
  for (int i = 0; i < a.op_count; ++i)
    if (a.operands[i].type == ARM_OP_REG) lastReg = i;
  if (!compare && a.op_count > 0 && a.operands[0].type == ARM_OP_REG) {
    const cs_arm_op& d = a.operands[0];
    if ((d.access & CS_AC_READ) || in.id == ARM_INS_MOVT || in.id == ARM_INS_BFI ||
        in.id == ARM_INS_BFC)
      b.srcOp(d, Use::Normal);
    b.coreDst(d, lat);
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
        if (int s = coreIndex(o.shift.value); s >= 0) b.src(static_cast<unsigned>(s), Use::Early);
      }
      if (o.shift.type == ARM_SFT_RRX || o.shift.type == ARM_SFT_RRX_REG) e.readsFlags = true;
    }
    if (extend && i == lastReg) u = Use::Early;
    b.srcOp(o, u);
  }
  e.setsFlags = a.update_flags || compare;
  e.flagsOutsideItOnly = e.thumb && e.size == 2 && e.setsFlags && !compare;
  bool plainMove = (in.id == ARM_INS_MOV || in.id == ARM_INS_MVN || in.id == ARM_INS_MOVW) &&
                   a.op_count == 2 &&
                   (a.operands[1].type == ARM_OP_IMM ||
                    (a.operands[1].type == ARM_OP_REG &&
                     a.operands[1].shift.type == ARM_SFT_INVALID));
  e.pair = plainMove ? uint16_t{kPairMov} : static_cast<uint16_t>(kPairAlu | (regShift ? kPairRegShift : 0));
  if (e.writesPc) {
    e.cycles = b.p.kPcWriteCycles;
    e.exceptionReturn = e.setsFlags;  // MOVS/SUBS pc, lr restore the CPSR
    e.pair = 0;
  }
}

// Shift instructions (and MOV with a shift, which Capstone prints as one): every register operand
// is shifted or is the shift amount, so all are Early; two register sources mean a register shift.
void decodeShift(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = Kind::Alu;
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
  e.readsFlags = in.id == ARM_INS_RRX;
  e.setsFlags = a.update_flags;
  e.flagsOutsideItOnly = e.thumb && e.size == 2 && e.setsFlags;
  e.pair = static_cast<uint16_t>(kPairAlu | (regs >= 2 ? uint16_t{kPairRegShift} : uint16_t{0}));
  if (e.writesPc) {
    e.cycles = b.p.kPcWriteCycles;
    e.pair = 0;
  }
}

enum class Acc : uint8_t { None, Ra, LoHi };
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
    if (acc == Acc::LoHi) {
      b.srcOp(o[0], Use::Late);
      b.srcOp(o[1], Use::Late);
    }
    b.coreDst(o[0], lat);
    b.coreDst(o[1], lat);
  } else {
    b.srcOp(o[1], Use::Early);
    b.srcOp(o[2], Use::Early);
    if (acc == Acc::Ra && a.op_count > 3) b.srcOp(o[3], Use::Late);
    b.coreDst(o[0], lat);
  }
  e.setsFlags = a.update_flags;
  e.flagsOutsideItOnly = e.thumb && e.size == 2 && e.setsFlags;
  e.pair = kPairMulDiv;
}

// The memory operand of a single or dual load/store: base, index (a register offset, also the
// post-index one) and the indexing. False (and Undefined) when there is none at or after minMem.
struct Address {
  int m = -1, base = -1, index = -1;
  bool negative = false;
};
bool address(Entry& e, const cs_arm& a, int minMem, Address& ad) {
  ad.m = memOperand(a);
  if (ad.m < minMem) {
    e.kind = Kind::Undefined;
    return false;
  }
  const cs_arm_op& mem = a.operands[ad.m];
  e.preIndexed = ad.m + 1 >= a.op_count;
  e.writeback = a.writeback;
  ad.base = coreIndex(mem.mem.base);
  ad.index = mem.mem.index ? coreIndex(mem.mem.index) : -1;
  if (!e.preIndexed && a.operands[ad.m + 1].type == ARM_OP_REG) ad.index = coreIndex(a.operands[ad.m + 1].reg);
  ad.negative = mem.subtracted || mem.mem.scale == -1;
  return true;
}

void decodeSingle(Builder& b, const cs_insn& in, bool load) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  Address ad;
  if (!address(e, a, 0, ad)) return;
  e.kind = load ? Kind::Load : Kind::Store;
  e.memSize = static_cast<uint8_t>(accessSize(in.id));
  const cs_arm_op& mem = a.operands[ad.m];
  int m = ad.m, base = ad.base, index = ad.index;
  if (e.preIndexed && index >= 0) {
    bool negative = ad.negative;
    bool shiftOk = mem.shift.type == ARM_SFT_INVALID ||
                   (mem.shift.type == ARM_SFT_LSL && mem.shift.value >= 1 && mem.shift.value <= 3);
    e.threeCycleAddr = negative || !shiftOk;
  }
  e.cycles = e.threeCycleAddr ? 3 : 1;
  if (base >= 0) {
    e.base = static_cast<uint8_t>(base);
    b.src(static_cast<unsigned>(base), Use::Base);
  }
  if (index >= 0) b.src(static_cast<unsigned>(index), Use::VeryEarly);
  bool strex = in.id == ARM_INS_STREX || in.id == ARM_INS_STREXB || in.id == ARM_INS_STREXH;
  if (load) {
    if (m > 0) b.coreDst(a.operands[0], e.threeCycleAddr ? b.p.kLoad3CycleLatency : b.p.kLoadLatency);
  } else {
    int data = strex ? 1 : 0;
    if (strex) b.coreDst(a.operands[0], b.p.kLoadLatency);
    if (m > data) b.srcOp(a.operands[data], Use::Late);
  }
  if (e.writeback && base >= 0) b.dst(static_cast<unsigned>(base), e.cycles);
  e.pair = e.threeCycleAddr ? 0 : kPairLdSt1;
  if (e.writesPc) {
    e.pair = 0;
    e.returnLike = base == 13 && index < 0;
    e.cycles = e.threeCycleAddr ? b.p.kLoadPc3CycleCycles : b.p.kLoadPcCycles;
  }
}

void decodeDual(Builder& b, const cs_insn& in, bool load) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  Address ad;
  if (!address(e, a, 2, ad)) return;
  e.kind = load ? Kind::LoadDual : Kind::StoreDual;
  e.memSize = 8;
  int m = ad.m, base = ad.base, index = ad.index;
  e.threeCycleAddr = e.preIndexed && index >= 0 && ad.negative;
  e.cycles = e.threeCycleAddr ? 3 : 1;
  if (base >= 0) {
    e.base = static_cast<uint8_t>(base);
    b.src(static_cast<unsigned>(base), Use::VeryEarly);
  }
  if (index >= 0) b.src(static_cast<unsigned>(index), Use::VeryEarly);
  int first = m - 2;  // STREXD has its status register first
  if (load) {
    b.coreDst(a.operands[first], b.p.kLoadLatency);
    b.coreDst(a.operands[first + 1], b.p.kLoadLatency);
  } else {
    if (first == 1) b.coreDst(a.operands[0], b.p.kLoadLatency);
    b.srcOp(a.operands[first], Use::Late);
    b.srcOp(a.operands[first + 1], Use::Late);
  }
  if (e.writeback && base >= 0) b.dst(static_cast<unsigned>(base), e.cycles);
}

// Base of a load/store multiple (SP with write-back for PUSH/POP); returns the first list operand.
int multiBase(Builder& b, const cs_arm& a, bool stack) {
  Entry& e = b.e;
  int first = 0;
  if (stack) {
    e.base = 13;
    e.writeback = true;
  } else {
    int base = coreIndex(a.operands[0].reg);
    e.base = static_cast<uint8_t>(base < 0 ? 0 : base);
    e.writeback = a.writeback;
    first = 1;
  }
  b.src(e.base, Use::VeryEarly);
  return first;
}

void decodeMulti(Builder& b, const cs_insn& in, bool load) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = load ? Kind::LoadMulti : Kind::StoreMulti;
  int first = multiBase(b, a, in.id == ARM_INS_PUSH || in.id == ARM_INS_POP);
  for (int i = first; i < a.op_count; ++i) {
    int r = coreIndex(a.operands[i].reg);
    if (r < 0) continue;
    e.coreList |= static_cast<uint16_t>(1u << r);
  }
  e.nregs = static_cast<uint8_t>(__builtin_popcount(e.coreList));
  if (load) {
    e.dstMask |= e.coreList & 0x7FFFu;
    if (e.coreList & 0x8000u) {
      e.writesPc = true;
      e.exceptionReturn = a.usermode;
      e.returnLike = !a.usermode;
    }
  } else {
    e.srcMask |= e.coreList & 0x7FFFu;
  }
  if (e.writeback) e.dstMask |= 1ull << e.base;
}

void decodeFpMulti(Builder& b, const cs_insn& in, bool load) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = load ? Kind::FpLoadMulti : Kind::FpStoreMulti;
  int first = multiBase(b, a, in.id == ARM_INS_VPUSH || in.id == ARM_INS_VPOP);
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
  bool lastFp = o[a.op_count - 1].type == ARM_OP_REG && isFp(o[a.op_count - 1].reg);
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
    for (int i = 1; i < a.op_count; ++i) b.srcOp(o[i], Use::FpVmov);
    b.fpDst(o[0], e.fpClass);
    e.pair = e.fpDouble ? 0 : kPairVmov;
    return;
  }
  if (dstFp) {  // core to FP: the FP registers come first, then the core ones
    e.kind = Kind::FpData;
    e.fpClass = FpClass::CoreToFp;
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
  for (int i = 0; i < a.op_count; ++i)
    if (o[i].type == ARM_OP_REG && isD(o[i].reg)) e.fpDouble = true;
  e.fpClass = e.fpDouble ? dbl : single;
  if (accumulate) b.srcOp(o[0], Use::FpAcc);
  else if (o[0].access & CS_AC_READ) b.srcOp(o[0], Use::FpEarly);  // VCVT fixed point
  for (int i = 1; i < a.op_count; ++i)
    if (o[i].type == ARM_OP_REG) b.srcOp(o[i], Use::FpEarly);
  b.fpDst(o[0], e.fpClass);
  bool pairs = b.p.fp(e.fpClass).pairs;
  e.pair = pairs ? kPairFpS : 0;
}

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

void decodeMsr(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  bool spsr, mask;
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


// --- One decoder per group of instructions with the same timing shape ----------------------------

using GroupDecoder = void (*)(Builder&, const cs_insn&);

void undefined(Builder& b, const cs_insn&) { b.e.kind = Kind::Undefined; }

void compare(Builder& b, const cs_insn& in) { decodeAlu(b, in, true, b.p.kAluLatency, false); }
void withCarry(Builder& b, const cs_insn& in) {
  decodeAlu(b, in, false, b.p.kAluLatency, false);
  b.e.readsFlags = true;
}
void alu(Builder& b, const cs_insn& in) { decodeAlu(b, in, false, b.p.kAluLatency, false); }
void adr(Builder& b, const cs_insn& in) {
  decodeAlu(b, in, false, b.p.kAluLatency, false);
  b.e.readsPc = true;
}
void saturate(Builder& b, const cs_insn& in) { decodeAlu(b, in, false, b.p.kSaturateLatency, false); }
void sad(Builder& b, const cs_insn& in) {
  decodeAlu(b, in, false, b.p.kSadLatency, false);
  b.e.pair = 0;
}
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

// Cycles, result latency, destinations and accumulate of a multiply (R5 §B.7 Table B.9).
template <unsigned Cycles, unsigned Latency, unsigned Dsts, Acc A>
void multiply(Builder& b, const cs_insn& in) {
  decodeMul(b, in, Cycles, Latency, Dsts, A);
}

void divide(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm_op* o = in.detail->arm.operands;
  e.kind = Kind::Div;
  e.signedDiv = in.id == ARM_INS_SDIV;
  int n = coreIndex(o[1].reg), m = coreIndex(o[2].reg);
  e.divN = static_cast<uint8_t>(n < 0 ? 0 : n);
  e.divM = static_cast<uint8_t>(m < 0 ? 0 : m);
  b.srcOp(o[1], Use::Normal);
  b.srcOp(o[2], Use::Normal);
  b.coreDst(o[0], b.p.kDivFailedLatency);  // the real latency is computed from the operands
  e.pair = kPairMulDiv;
}


// A load or store decoder for one direction.
template <void (*Decode)(Builder&, const cs_insn&, bool), bool Load>
void transfer(Builder& b, const cs_insn& in) {
  Decode(b, in, Load);
}

// Like an unpredicted LDM of PC and CPSR (a default, docs/timing-model.md §3.5).
void returnFromException(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = Kind::LoadMulti;
  int base = coreIndex(a.operands[0].reg);
  e.base = static_cast<uint8_t>(base < 0 ? 13 : base);
  b.src(e.base, Use::VeryEarly);
  e.writeback = a.writeback;
  if (e.writeback) e.dstMask |= 1ull << e.base;
  e.coreList = 0x8000u;
  e.nregs = 2;
  e.writesPc = true;
  e.exceptionReturn = true;
}

// Like an STM of LR and SPSR (a default, docs/timing-model.md §3.5).
void storeReturnState(Builder& b, const cs_insn&) {
  Entry& e = b.e;
  e.kind = Kind::StoreMulti;
  e.base = 13;
  b.src(13, Use::VeryEarly);
  e.coreList = 0x4000u;
  e.srcMask |= 1ull << 14;
  e.nregs = 2;
}

void swap(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = Kind::Swap;
  e.cycles = b.p.kSwpCycles;
  e.memSize = static_cast<uint8_t>(accessSize(in.id));
  int m = memOperand(a);
  if (m < 2) {
    e.kind = Kind::Undefined;
    return;
  }
  if (int base = coreIndex(a.operands[m].mem.base); base >= 0) {
    e.base = static_cast<uint8_t>(base);
    b.src(static_cast<unsigned>(base), Use::VeryEarly);
  }
  b.srcOp(a.operands[1], Use::Late);
  b.coreDst(a.operands[0], b.p.kSwpLatency);
}

void branch(Builder& b, const cs_insn& in) {
  b.e.kind = Kind::Branch;
  b.e.target = static_cast<uint32_t>(in.detail->arm.operands[0].imm);
  b.e.pair = kPairBImm;
  b.e.writesPc = true;
}
void branchLink(Builder& b, const cs_insn& in) {
  branch(b, in);
  b.e.pair = 0;
  b.e.call = true;
  b.e.dstMask |= 1ull << 14;
}
void branchLinkExchange(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm_op& o = in.detail->arm.operands[0];
  e.call = true;
  e.writesPc = true;
  e.dstMask |= 1ull << 14;
  if (o.type == ARM_OP_IMM) {
    e.kind = Kind::Branch;
    e.target = static_cast<uint32_t>(o.imm);
  } else {
    e.kind = Kind::CallReg;
    b.srcOp(o, Use::Normal);
  }
}
void branchExchange(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  e.kind = Kind::BranchReg;
  e.returnLike = true;  // BX pops the return stack (E Table 14-10)
  e.writesPc = true;
  b.srcOp(in.detail->arm.operands[0], Use::Normal);
}
void branchJazelle(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  e.kind = Kind::BranchReg;  // not predicted
  e.writesPc = true;
  b.srcOp(in.detail->arm.operands[0], Use::Normal);
}
void compareBranch(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm_op* o = in.detail->arm.operands;
  e.kind = Kind::Branch;
  e.regCond = true;
  e.target = static_cast<uint32_t>(o[1].imm);
  e.writesPc = true;
  b.srcOp(o[0], Use::Normal);
}
void tableBranch(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  e.kind = Kind::TableBranch;
  e.cycles = b.p.kTableBranchCycles;
  e.writesPc = true;
  e.memSize = static_cast<uint8_t>(accessSize(in.id));
  const cs_arm_op& mem = in.detail->arm.operands[0];
  if (int base = coreIndex(mem.mem.base); base >= 0) b.src(static_cast<unsigned>(base), Use::VeryEarly);
  if (int index = coreIndex(mem.mem.index); index >= 0) b.src(static_cast<unsigned>(index), Use::VeryEarly);
}
void ifThen(Builder& b, const cs_insn&) {
  Entry& e = b.e;
  e.kind = Kind::It;
  e.itMask = static_cast<uint8_t>(e.raw & 0xFFu);
  e.pair = kPairIt;
}

void fpAddMul(Builder& b, const cs_insn& in) { decodeFpOp(b, in, FpClass::AddMul, FpClass::AddMulD, false); }
void fpMac(Builder& b, const cs_insn& in) { decodeFpOp(b, in, FpClass::Mac, FpClass::MacD, true); }
void fpDivSqrt(Builder& b, const cs_insn& in) {
  decodeFpOp(b, in, FpClass::DivSqrt, FpClass::DivSqrtD, false);
}
void fpAbsNeg(Builder& b, const cs_insn& in) { decodeFpOp(b, in, FpClass::Arith, FpClass::ArithD, false); }
void fpConvert(Builder& b, const cs_insn& in) {
  decodeFpOp(b, in, FpClass::Cvt, FpClass::Cvt, false);
  b.e.pair = 0;
}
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

// Every core register operand as a Normal source, or as a destination of the given latency.
void coreSources(Builder& b, const cs_arm& a) {
  for (int i = 0; i < a.op_count; ++i)
    if (a.operands[i].type == ARM_OP_REG && coreIndex(a.operands[i].reg) >= 0)
      b.srcOp(a.operands[i], Use::Normal);
}
void coreDestinations(Builder& b, const cs_arm& a, unsigned lat) {
  for (int i = 0; i < a.op_count; ++i)
    if (a.operands[i].type == ARM_OP_REG && coreIndex(a.operands[i].reg) >= 0) b.coreDst(a.operands[i], lat);
}

void vmsr(Builder& b, const cs_insn& in) {
  b.e.kind = Kind::FpSys;
  coreSources(b, in.detail->arm);
}

void coprocessorRead(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  e.kind = Kind::CpRead;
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
  unsigned coproc = (e.raw >> 8) & 0xFu, crn = (e.raw >> 16) & 0xFu;
  bool mcr = in.id == ARM_INS_MCR || in.id == ARM_INS_MCR2;
  if (mcr && coproc == 15 && (crn == 1 || crn == 6 || crn == 7)) e.cycles = 1 + b.p.kCp15FlushExtra;
}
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

// --- Instruction id to group ------------------------------------------------------------------------

struct Group {
  GroupDecoder decode;
  std::initializer_list<arm_insn> ids;
};

// Every instruction the model times; any other id is Undefined on this core.
constexpr Group kGroups[] = {
    // data processing
    {compare, {ARM_INS_CMP, ARM_INS_CMN, ARM_INS_TST, ARM_INS_TEQ}},
    {withCarry, {ARM_INS_ADC, ARM_INS_SBC, ARM_INS_RSC}},
    {adr, {ARM_INS_ADR}},
    {alu,
     {ARM_INS_ADD, ARM_INS_AND, ARM_INS_BIC, ARM_INS_EOR, ARM_INS_MOV, ARM_INS_MVN, ARM_INS_ORR,
      ARM_INS_ORN, ARM_INS_RSB, ARM_INS_SUB, ARM_INS_ADDW, ARM_INS_SUBW, ARM_INS_MOVW, ARM_INS_MOVT,
      ARM_INS_CLZ, ARM_INS_BFC, ARM_INS_BFI, ARM_INS_SBFX, ARM_INS_UBFX, ARM_INS_RBIT, ARM_INS_REV,
      ARM_INS_REV16, ARM_INS_REVSH, ARM_INS_PKHBT, ARM_INS_PKHTB, ARM_INS_SEL, ARM_INS_SSAT16,
      ARM_INS_USAT16,
      ARM_INS_QADD16, ARM_INS_QADD8, ARM_INS_QASX, ARM_INS_QSAX, ARM_INS_QSUB16, ARM_INS_QSUB8,
      ARM_INS_SADD16, ARM_INS_SADD8, ARM_INS_SASX, ARM_INS_SSAX, ARM_INS_SSUB16, ARM_INS_SSUB8,
      ARM_INS_SHADD16, ARM_INS_SHADD8, ARM_INS_SHASX, ARM_INS_SHSAX, ARM_INS_SHSUB16, ARM_INS_SHSUB8,
      ARM_INS_UADD16, ARM_INS_UADD8, ARM_INS_UASX, ARM_INS_USAX, ARM_INS_USUB16, ARM_INS_USUB8,
      ARM_INS_UHADD16, ARM_INS_UHADD8, ARM_INS_UHASX, ARM_INS_UHSAX, ARM_INS_UHSUB16, ARM_INS_UHSUB8,
      ARM_INS_UQADD16, ARM_INS_UQADD8, ARM_INS_UQASX, ARM_INS_UQSAX, ARM_INS_UQSUB16,
      ARM_INS_UQSUB8}},
    {saturate, {ARM_INS_QADD, ARM_INS_QSUB, ARM_INS_QDADD, ARM_INS_QDSUB, ARM_INS_SSAT, ARM_INS_USAT}},
    {sad, {ARM_INS_USAD8}},
    {sadAccumulate, {ARM_INS_USADA8}},
    {extend,
     {ARM_INS_SXTB, ARM_INS_SXTH, ARM_INS_UXTB, ARM_INS_UXTH, ARM_INS_SXTB16, ARM_INS_UXTB16,
      ARM_INS_SXTAB, ARM_INS_SXTAH, ARM_INS_UXTAB, ARM_INS_UXTAH, ARM_INS_SXTAB16, ARM_INS_UXTAB16}},
    {decodeShift, {ARM_INS_LSL, ARM_INS_LSR, ARM_INS_ASR, ARM_INS_ROR, ARM_INS_RRX}},
    {hint, {ARM_INS_NOP, ARM_INS_YIELD, ARM_INS_HINT, ARM_INS_DBG}},
    {noOperands, {ARM_INS_WFI, ARM_INS_WFE, ARM_INS_SEV, ARM_INS_CLREX, ARM_INS_CDP, ARM_INS_CDP2}},

    // multiplies (R5 §B.7 Table B.9; the Late accumulate of SMLAxy and friends: docs/timing-model.md §3.3)
    {multiply<2, 3, 1, Acc::None>, {ARM_INS_MUL, ARM_INS_SMMUL, ARM_INS_SMMULR}},
    {multiply<2, 3, 1, Acc::Ra>,
     {ARM_INS_MLA, ARM_INS_MLS, ARM_INS_SMMLA, ARM_INS_SMMLAR, ARM_INS_SMMLS, ARM_INS_SMMLSR}},
    {multiply<2, 3, 2, Acc::None>, {ARM_INS_SMULL, ARM_INS_UMULL}},
    {multiply<2, 3, 2, Acc::LoHi>,
     {ARM_INS_SMLAL, ARM_INS_UMLAL, ARM_INS_UMAAL, ARM_INS_SMLALBB, ARM_INS_SMLALBT, ARM_INS_SMLALTB,
      ARM_INS_SMLALTT}},
    {multiply<1, 2, 1, Acc::None>,
     {ARM_INS_SMULBB, ARM_INS_SMULBT, ARM_INS_SMULTB, ARM_INS_SMULTT, ARM_INS_SMULWB, ARM_INS_SMULWT,
      ARM_INS_SMUAD, ARM_INS_SMUADX, ARM_INS_SMUSD, ARM_INS_SMUSDX}},
    {multiply<1, 2, 1, Acc::Ra>,
     {ARM_INS_SMLABB, ARM_INS_SMLABT, ARM_INS_SMLATB, ARM_INS_SMLATT, ARM_INS_SMLAWB, ARM_INS_SMLAWT,
      ARM_INS_SMLAD, ARM_INS_SMLADX, ARM_INS_SMLSD, ARM_INS_SMLSDX}},
    {multiply<1, 2, 2, Acc::LoHi>, {ARM_INS_SMLALD, ARM_INS_SMLALDX, ARM_INS_SMLSLD, ARM_INS_SMLSLDX}},
    {divide, {ARM_INS_SDIV, ARM_INS_UDIV}},

    // loads and stores
    {transfer<decodeSingle, true>,
     {ARM_INS_LDR, ARM_INS_LDRB, ARM_INS_LDRH, ARM_INS_LDRSB, ARM_INS_LDRSH, ARM_INS_LDRT, ARM_INS_LDRBT,
      ARM_INS_LDRHT, ARM_INS_LDRSBT, ARM_INS_LDRSHT, ARM_INS_LDREX, ARM_INS_LDREXB, ARM_INS_LDREXH,
      ARM_INS_PLD, ARM_INS_PLDW, ARM_INS_PLI}},
    {transfer<decodeSingle, false>,
     {ARM_INS_STR, ARM_INS_STRB, ARM_INS_STRH, ARM_INS_STRT, ARM_INS_STRBT, ARM_INS_STRHT, ARM_INS_STREX,
      ARM_INS_STREXB, ARM_INS_STREXH}},
    {transfer<decodeDual, true>, {ARM_INS_LDRD, ARM_INS_LDREXD}},
    {transfer<decodeDual, false>, {ARM_INS_STRD, ARM_INS_STREXD}},
    {transfer<decodeMulti, true>, {ARM_INS_LDM, ARM_INS_LDMIB, ARM_INS_LDMDA, ARM_INS_LDMDB, ARM_INS_POP}},
    {transfer<decodeMulti, false>, {ARM_INS_STM, ARM_INS_STMIB, ARM_INS_STMDA, ARM_INS_STMDB, ARM_INS_PUSH}},
    {returnFromException, {ARM_INS_RFEDA, ARM_INS_RFEDB, ARM_INS_RFEIA, ARM_INS_RFEIB}},
    {storeReturnState, {ARM_INS_SRSDA, ARM_INS_SRSDB, ARM_INS_SRSIA, ARM_INS_SRSIB}},
    {swap, {ARM_INS_SWP, ARM_INS_SWPB}},

    // branches
    {branch, {ARM_INS_B}},
    {branchLink, {ARM_INS_BL}},
    {branchLinkExchange, {ARM_INS_BLX}},
    {branchExchange, {ARM_INS_BX}},
    {branchJazelle, {ARM_INS_BXJ}},
    {compareBranch, {ARM_INS_CBZ, ARM_INS_CBNZ}},
    {tableBranch, {ARM_INS_TBB, ARM_INS_TBH}},
    {ifThen, {ARM_INS_IT}},

    // FPU
    {fpAddMul, {ARM_INS_VADD, ARM_INS_VSUB, ARM_INS_VMUL, ARM_INS_VNMUL}},
    {fpMac,
     {ARM_INS_VMLA, ARM_INS_VMLS, ARM_INS_VNMLA, ARM_INS_VNMLS, ARM_INS_VFMA, ARM_INS_VFMS, ARM_INS_VFNMA,
      ARM_INS_VFNMS}},
    {fpDivSqrt, {ARM_INS_VDIV, ARM_INS_VSQRT}},
    {fpAbsNeg, {ARM_INS_VABS, ARM_INS_VNEG}},
    {fpConvert,
     {ARM_INS_VCVT, ARM_INS_VCVTR, ARM_INS_VCVTB, ARM_INS_VCVTT, ARM_INS_VCVTA, ARM_INS_VCVTN, ARM_INS_VCVTP,
      ARM_INS_VCVTM}},
    {decodeFpCompare, {ARM_INS_VCMP, ARM_INS_VCMPE}},
    {decodeVmov, {ARM_INS_VMOV}},
    {transfer<decodeFpSingle, true>, {ARM_INS_VLDR}},
    {transfer<decodeFpSingle, false>, {ARM_INS_VSTR}},
    {transfer<decodeFpMulti, true>,
     {ARM_INS_VLDMIA, ARM_INS_VLDMDB, ARM_INS_VPOP, ARM_INS_FLDMIAX, ARM_INS_FLDMDBX}},
    {transfer<decodeFpMulti, false>,
     {ARM_INS_VSTMIA, ARM_INS_VSTMDB, ARM_INS_VPUSH, ARM_INS_FSTMIAX, ARM_INS_FSTMDBX}},
    {vmrs, {ARM_INS_VMRS}},
    {vmsr, {ARM_INS_VMSR}},

    // coprocessors and system
    {coprocessorRead, {ARM_INS_MRC, ARM_INS_MRC2}},
    {coprocessorReadPair, {ARM_INS_MRRC, ARM_INS_MRRC2}},
    {coprocessorWrite, {ARM_INS_MCR, ARM_INS_MCR2, ARM_INS_MCRR, ARM_INS_MCRR2}},
    {mrs, {ARM_INS_MRS}},
    {decodeMsr, {ARM_INS_MSR}},
    {serialising, {ARM_INS_CPS, ARM_INS_SETEND}},
    {barrier, {ARM_INS_DMB, ARM_INS_DSB}},
    {isb, {ARM_INS_ISB}},
    {trap, {ARM_INS_SVC, ARM_INS_BKPT, ARM_INS_UDF, ARM_INS_SMC, ARM_INS_HVC, ARM_INS_TRAP}},
};

using GroupTable = std::array<GroupDecoder, ARM_INS_ENDING>;
constexpr GroupTable groupTable() {
  GroupTable t{};
  t.fill(undefined);
  for (const Group& g : kGroups)
    for (arm_insn id : g.ids) t[id] = g.decode;
  return t;
}
constexpr GroupTable kGroupOf = groupTable();

// A switch would refuse a duplicate case; the table has to be told.
constexpr bool eachIdOnce() {
  std::array<bool, ARM_INS_ENDING> seen{};
  for (const Group& g : kGroups)
    for (arm_insn id : g.ids) {
      if (seen[id]) return false;
      seen[id] = true;
    }
  return true;
}
static_assert(eachIdOnce(), "an instruction id is listed in two groups");

// --- What the model reads at run time, from the operands ---------------------------------------------

// The slot and adjustment each source reads (kSlot* of decode.hpp).
void resolveSources(const Params& p, Entry& e) {
  for (unsigned i = 0; i < e.nsrc; ++i) {
    Src& x = e.src[i];
    switch (x.use) {
      case Use::Normal: case Use::FpEarly: x.slot = x.reg; x.adj = 0; break;
      case Use::Early: x.slot = x.reg; x.adj = p.kAdjEarly; break;
      case Use::VeryEarly: x.slot = x.reg; x.adj = p.kAdjVeryEarly; break;
      case Use::Late: x.slot = x.reg; x.adj = p.kAdjLate; break;
      case Use::Base: x.slot = static_cast<uint8_t>(kSlotBase + x.reg); x.adj = 0; break;
      case Use::FpVmov: x.slot = static_cast<uint8_t>(kSlotVmov + x.reg); x.adj = 0; break;
      case Use::FpAcc: x.slot = static_cast<uint8_t>(kSlotAcc + x.reg); x.adj = 0; break;
    }
  }
}

// The shortcuts begin() and end() take: fixed timing, special sources, flags.
void summarise(const Params& p, Entry& e) {
  e.memory = isMemoryKind(e.kind);
  if (e.kind == Kind::FpData) e.cycles = p.fp(e.fpClass).issue;
  switch (e.kind) {
    case Kind::Alu: case Kind::FpData: case Kind::FpToCore: case Kind::CpRead: case Kind::Mrs:
    case Kind::MsrFlags: case Kind::VmrsFlags: case Kind::Barrier:
      e.fixed = !e.writesPc;
      break;
    default:
      break;
  }
  if (e.kind == Kind::StoreMulti || e.kind == Kind::FpStoreMulti) e.special |= kSpecStoreList;
  if (e.kind == Kind::Div) e.special |= kSpecDiv;
  for (unsigned i = 0; i < e.nsrc; ++i)
    if (e.kind == Kind::Mul && e.src[i].use == Use::Late) e.special |= kSpecAccumulate;
  if (e.kind == Kind::FpSys) e.special |= kSpecFpSys;
  if (e.readsFlags || e.cond != kCondAl) e.special |= kSpecFlags;
  if (e.setsFlags) e.dstMask |= kFlagsBit;
  // Whether a failed condition must be known at begin(): memory accesses and PC writes show it
  // afterwards, and a failed single-cycle ALU op times like a passed one.
  unsigned maxLat = 0;
  for (unsigned i = 0; i < e.ndst; ++i) maxLat = e.dst[i].lat > maxLat ? e.dst[i].lat : maxLat;
  e.condMatters = !isMemoryKind(e.kind) && !e.writesPc && e.kind != Kind::It &&
                  !(e.kind == Kind::Alu && maxLat <= p.kAluLatency);
  if (e.readsFlags || e.cond != kCondAl) e.srcMask |= kFlagsBit;
}

}  // namespace

struct Decoder::Impl {
  Params params;
  csh arm = 0, thumb = 0;
  cs_insn* insn = nullptr;
};

Decoder::Decoder(const Params& p) : impl_(std::make_unique<Impl>()) {
  impl_->params = p;
  if (cs_open(CS_ARCH_ARM, CS_MODE_ARM, &impl_->arm) != CS_ERR_OK ||
      cs_open(CS_ARCH_ARM, CS_MODE_THUMB, &impl_->thumb) != CS_ERR_OK)
    throw std::runtime_error("r4f timing model: cannot open the Capstone ARM disassembler");
  cs_option(impl_->arm, CS_OPT_DETAIL, CS_OPT_ON);
  cs_option(impl_->thumb, CS_OPT_DETAIL, CS_OPT_ON);
  impl_->insn = cs_malloc(impl_->arm);
  if (!impl_->insn) throw std::runtime_error("r4f timing model: Capstone cannot allocate");
}

Decoder::~Decoder() {
  if (impl_->insn) cs_free(impl_->insn, 1);
  if (impl_->arm) cs_close(&impl_->arm);
  if (impl_->thumb) cs_close(&impl_->thumb);
}

void Decoder::decode(const Fetch& f, Entry& e) {
  e = Entry{};
  e.pc = f.pc;
  e.raw = f.raw;
  e.thumb = f.thumb;
  e.size = f.size;
  e.tag = tagOf(f.thumb, f.size);

  uint8_t bytes[4];
  if (f.thumb && f.size == 4) {  // first halfword is in the high bits
    bytes[0] = static_cast<uint8_t>(f.raw >> 16);
    bytes[1] = static_cast<uint8_t>(f.raw >> 24);
    bytes[2] = static_cast<uint8_t>(f.raw);
    bytes[3] = static_cast<uint8_t>(f.raw >> 8);
  } else {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(f.raw >> (8 * i));
  }
  const uint8_t* code = bytes;
  size_t left = f.size;
  uint64_t addr = f.pc;
  csh h = f.thumb ? impl_->thumb : impl_->arm;
  if (!cs_disasm_iter(h, &code, &left, &addr, impl_->insn)) {
    e.kind = Kind::Undefined;
    return;
  }
  const cs_insn& in = *impl_->insn;
  Builder b{e, impl_->params};
  e.cond = condOf(in.detail->arm.cc);
  if (f.thumb && in.id != ARM_INS_B) e.cond = kCondAl;  // the IT block supplies it at run time

  kGroupOf[in.id < ARM_INS_ENDING ? in.id : unsigned{ARM_INS_INVALID}](b, in);
  if (b.bad) {  // D16..D31 do not exist on VFPv3-D16: the instruction is UNDEFINED
    e.kind = Kind::Undefined;
    e.nsrc = e.ndst = 0;
    e.srcMask = e.dstMask = 0;
    e.pair = 0;
    e.cycles = 1;
  }
  resolveSources(impl_->params, e);
  summarise(impl_->params, e);
}

}  // namespace rm46::timing::r4f
