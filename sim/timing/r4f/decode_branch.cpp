// Branches, table branches and IT.
#include "timing/r4f/decode_classes.hpp"

namespace rm46::timing::r4f::decoding {

// Leaves cond alone, as decode() has already set it. Capstone gives the target as an absolute
// address, so no pc offset is added.
void branch(Builder& b, const cs_insn& in) {
  b.e.kind = Kind::Branch;
  b.e.target = static_cast<uint32_t>(in.detail->arm.operands[0].imm);
  b.e.pair = kPairBImm;
  b.e.writesPc = true;
}
// Reuses branch() and then takes back the pairing class, which only a plain B may have.
void branchLink(Builder& b, const cs_insn& in) {
  branch(b, in);
  b.e.pair = 0;
  b.e.call = true;
  // LR goes into the mask but not into dst[]; its latency travels in linkLat.
  b.e.dstMask |= 1ull << 14;
}
void branchLinkExchange(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  const cs_arm_op& o = in.detail->arm.operands[0];
  e.call = true;
  e.writesPc = true;
  e.dstMask |= 1ull << 14;
  // Only the immediate form knows its target at decode; the register form must wait for its
  // operand, so that becomes a source.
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
// Differs from BX only in leaving returnLike false.
void branchJazelle(Builder& b, const cs_insn& in) {
  Entry& e = b.e;
  e.kind = Kind::BranchReg;  // not predicted
  e.writesPc = true;
  b.srcOp(in.detail->arm.operands[0], Use::Normal);
}
// The test is on a register, so cond stays always and no flags dependency arises.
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
  // With the PC as base, src() only notes readsPc, so TBB [pc, r0] waits for r0 alone.
  if (int base = coreIndex(mem.mem.base); base >= 0) b.src(static_cast<unsigned>(base), Use::VeryEarly);
  if (int index = coreIndex(mem.mem.index); index >= 0) b.src(static_cast<unsigned>(index), Use::VeryEarly);
}
void ifThen(Builder& b, const cs_insn&) {
  Entry& e = b.e;
  e.kind = Kind::It;
  // For IT EQ, 0xBF08, this keeps 0x08: firstcond 0 and mask 8.
  e.itMask = static_cast<uint8_t>(e.raw & 0xFFu);
  e.pair = kPairIt;
}

}  // namespace rm46::timing::r4f::decoding
