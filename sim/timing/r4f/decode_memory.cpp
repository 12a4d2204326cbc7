// Single, dual and multiple loads and stores, exception return and state save, swap.
#include "timing/r4f/decode_classes.hpp"

namespace rm46::timing::r4f::decoding {

// Size in bytes of one memory access; the default of 4 covers the word forms, such as LDR, LDREX
// and SWP. Doubleword accesses do not come here, as decodeDual sets 8 itself.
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

// The index returned is also the number of operands before the memory operand, and callers use it
// to check that their data registers are there. It is -1 when there is none.
int memOperand(const cs_arm& a) {
  for (int i = 0; i < a.op_count; ++i)
    if (a.operands[i].type == ARM_OP_MEM) return i;
  return -1;
}

namespace {
// The memory operand of a single or dual load/store: base, index (a register offset, also the
// post-index one) and the indexing. False (and Undefined) when there is none at or after minMem.
struct Address {
  // -1 stands for an absent operand or a register that is not a core one.
  int m = -1, base = -1, index = -1;
  bool negative = false;
};
// minMem is how many register operands the caller needs before the memory operand: 0 for a single
// access, 2 for a dual one. On false the entry is already marked, so the caller just returns.
bool address(Entry& e, const cs_arm& a, int minMem, Address& ad) {
  ad.m = memOperand(a);
  if (ad.m < minMem) {
    e.kind = Kind::Undefined;
    return false;
  }
  const cs_arm_op& mem = a.operands[ad.m];
  // True whenever nothing follows the memory operand, so a plain offset such as LDR r0, [r1, #4]
  // counts too. LDR r0, [r1], r2 has a further operand and is post-indexed.
  e.preIndexed = ad.m + 1 >= a.op_count;
  e.writeback = a.writeback;
  ad.base = coreIndex(mem.mem.base);
  ad.index = mem.mem.index ? coreIndex(mem.mem.index) : -1;
  // A post-index register is a separate operand after the memory one and replaces any index found
  // inside it.
  if (!e.preIndexed && a.operands[ad.m + 1].type == ARM_OP_REG) ad.index = coreIndex(a.operands[ad.m + 1].reg);
  ad.negative = mem.subtracted || mem.mem.scale == -1;
  return true;
}
}  // namespace

void decodeSingle(Builder& b, const cs_insn& in, bool load) {
  Entry& e = b.e;
  const cs_arm& a = in.detail->arm;
  Address ad;
  if (!address(e, a, 0, ad)) return;
  e.kind = load ? Kind::Load : Kind::Store;
  e.memSize = static_cast<uint8_t>(accessSize(in.id));
  const cs_arm_op& mem = a.operands[ad.m];
  int m = ad.m, base = ad.base, index = ad.index;
  // A register offset is quick only when added, either unshifted or with LSL by 1 to 3. [r1, r2,
  // LSL #2] takes one cycle; [r1, -r2] and [r1, r2, LSL #4] take three. Post-indexed forms skip
  // the test, since their offset is not part of the address.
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
    // With no operand before the memory operand there is no data register to load.
    if (m > 0) b.coreDst(a.operands[0], e.threeCycleAddr ? b.p.kLoad3CycleLatency : b.p.kLoadLatency);
  } else {
    // A store exclusive has its status result in operand 0, which moves the data register to
    // operand 1.
    int data = strex ? 1 : 0;
    if (strex) b.coreDst(a.operands[0], b.p.kLoadLatency);
    if (m > data) b.srcOp(a.operands[data], Use::Late);
  }
  // The written-back base is ready after the address cycles. This has to run before a load to the
  // PC replaces e.cycles below.
  if (e.writeback && base >= 0) b.dst(static_cast<unsigned>(base), e.cycles);
  e.pair = e.threeCycleAddr ? 0 : kPairLdSt1;
  if (e.writesPc) {
    e.pair = 0;
    // LDR pc, [sp], #4 pops a return address, so a PC load based on SP without an index register
    // counts as a return.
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
  // Only a subtracted register offset costs extra here; no shift is looked at, as the dual forms
  // have none.
  e.threeCycleAddr = e.preIndexed && index >= 0 && ad.negative;
  e.cycles = e.threeCycleAddr ? 3 : 1;
  if (base >= 0) {
    e.base = static_cast<uint8_t>(base);
    b.src(static_cast<unsigned>(base), Use::VeryEarly);
  }
  if (index >= 0) b.src(static_cast<unsigned>(index), Use::VeryEarly);
  // The two data registers sit just before the memory operand. LDRD r0, r1, [r2] has m 2 and first
  // 0; STREXD r0, r1, r2, [r3] has m 3 and first 1, leaving operand 0 for the status.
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
  // PUSH and POP name no base, so their register list starts at operand 0; for the others operand
  // 0 is the base and the list starts at 1.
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
  // Counted from the mask, so a register listed twice counts once.
  e.nregs = static_cast<uint8_t>(__builtin_popcount(e.coreList));
  if (load) {
    // The PC is left out of the mask and reported through writesPc. POP {r4, pc} gives coreList
    // 0x8010 and nregs 2, and adds r4 here and SP at the write-back below.
    e.dstMask |= e.coreList & 0x7FFFu;
    if (e.coreList & 0x8000u) {
      e.writesPc = true;
      // usermode is the ^ suffix. With the PC in the list it also restores the CPSR, which makes
      // the load an exception return and not an ordinary function return.
      e.exceptionReturn = a.usermode;
      e.returnLike = !a.usermode;
    }
  } else {
    e.srcMask |= e.coreList & 0x7FFFu;
  }
  if (e.writeback) e.dstMask |= 1ull << e.base;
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
  // The list holds only the PC, while nregs is 2 because the saved CPSR is loaded as well and has
  // no bit in coreList.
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
  // Bit 14 is LR. As with the exception return, nregs counts one word more than the list shows,
  // here the SPSR.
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
  // SWP needs its result and its data register before the memory operand; both are used below by
  // fixed index.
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

}  // namespace rm46::timing::r4f::decoding
