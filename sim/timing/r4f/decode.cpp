/*
 * Turns one fetched instruction into an Entry of timing facts, so that the model need not go back
 * to Capstone or the Params for them. decode() disassembles the bits, picks a group decoder by
 * instruction id from a table built at compile time, and lets it fill the Entry through a Builder.
 * Three passes then finish the Entry: sources become time slots, shortcuts are derived from the
 * kind and operands, and the figures are copied in. These passes read what the group decoder left,
 * so kind, lists and masks must be final before they start. Calls on one Decoder share its
 * Capstone handles and instruction buffer and must not overlap.
 */
#include "timing/r4f/decode.hpp"

#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "timing/r4f/decode_classes.hpp"
#include "timing/r4f/predictor.hpp"

namespace rm46::timing::r4f {
namespace {
using namespace decoding;

// Capstone counts conditions from ARM_CC_EQ, the Entry from 0, so EQ gives 0, NE gives 1 and LE
// gives 13. INVALID has to be caught before the subtraction, as it lies below EQ and would wrap to
// 255.
uint8_t condOf(arm_cc cc) {
  if (cc == ARM_CC_INVALID || cc == ARM_CC_AL) return kCondAl;
  return static_cast<uint8_t>(cc - ARM_CC_EQ);
}

// Sets the kind alone: the Entry's defaults already mean no sources, no destinations and one issue
// cycle.
void undefined(Builder& b, const cs_insn&) { b.e.kind = Kind::Undefined; }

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
// Spreads the groups into one array indexed by Capstone id, so that decode() finds its decoder
// with a single load.
constexpr GroupTable groupTable() {
  GroupTable t{};
  // Filling comes first, so that an id no group lists still has a function to call instead of a
  // null pointer.
  t.fill(undefined);
  for (const Group& g : kGroups)
    for (arm_insn id : g.ids) t[id] = g.decode;
  return t;
}
constexpr GroupTable kGroupOf = groupTable();

// A switch would refuse a duplicate case; the table has to be told.
constexpr bool eachIdOnce() {
  // Walks the groups as groupTable() does and stops at the first id met twice. In the table itself
  // the later group would silently replace the earlier one, and the instruction would take the
  // wrong timing.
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
      // Core and FP registers can share this range because their numbers do not overlap: 0..15
      // core, 16..47 for S0..S31.
      case Use::Normal: case Use::FpEarly: x.slot = x.reg; x.adj = 0; break;
      case Use::Early: x.slot = x.reg; x.adj = p.kAdjEarly; break;
      case Use::VeryEarly: x.slot = x.reg; x.adj = p.kAdjVeryEarly; break;
      case Use::Late: x.slot = x.reg; x.adj = p.kAdjLate; break;
      // The slot ranges lie apart in one array: r3 as a base reads slot 150 + 3 = 153, and S1
      // (register 17) as an accumulate reads 100 + 17 = 117. The highest FP accumulate slot is
      // 147, below kSlotBase, and every sum fits a uint8_t.
      case Use::Base: x.slot = static_cast<uint8_t>(kSlotBase + x.reg); x.adj = 0; break;
      case Use::FpVmov: x.slot = static_cast<uint8_t>(kSlotVmov + x.reg); x.adj = 0; break;
      case Use::FpAcc: x.slot = static_cast<uint8_t>(kSlotAcc + x.reg); x.adj = 0; break;
    }
  }
}

// The shortcuts begin() and end() take: fixed timing, special sources, flags.
void summarise(const Params& p, Entry& e) {
  e.memory = isMemoryKind(e.kind);
  // For FP data processing the class alone decides the issue cycles; this overrides whatever the
  // group decoder left in cycles.
  if (e.kind == Kind::FpData) e.cycles = p.fp(e.fpClass).issue;
  switch (e.kind) {
    case Kind::Alu: case Kind::FpData: case Kind::FpToCore: case Kind::CpRead: case Kind::Mrs:
    case Kind::MsrFlags: case Kind::VmrsFlags: case Kind::Barrier:
      // A write to the PC changes the flow, so such an instruction cannot take the fixed-latency
      // close even if its kind is listed here.
      e.fixed = !e.writesPc;
      break;
    default:
      break;
  }
  if (e.kind == Kind::StoreMulti || e.kind == Kind::FpStoreMulti) e.special |= kSpecStoreList;
  if (e.kind == Kind::Div) e.special |= kSpecDiv;
  // Late sources count only on multiplies; another kind that reads a register Late gets the plain
  // kAdjLate adjustment and no special check.
  for (unsigned i = 0; i < e.nsrc; ++i)
    if (e.kind == Kind::Mul && e.src[i].use == Use::Late) e.special |= kSpecAccumulate;
  if (e.kind == Kind::FpSys) e.special |= kSpecFpSys;
  // A Thumb instruction made conditional by an IT block is not marked here, because its own cond
  // is kCondAl at decode.
  if (e.readsFlags || e.cond != kCondAl) e.special |= kSpecFlags;
  if (e.setsFlags) e.dstMask |= kFlagsBit;
  // Whether a failed condition must be known at begin(): memory accesses and PC writes show it
  // afterwards, and a failed single-cycle ALU op times like a passed one.
  unsigned maxLat = 0;
  // Stays 0 without destinations, so a compare passes as a single-cycle ALU op in the test below.
  for (unsigned i = 0; i < e.ndst; ++i) maxLat = e.dst[i].lat > maxLat ? e.dst[i].lat : maxLat;
  // Depends on the kind and latencies, not on cond: the same Thumb entry may run under a condition
  // that an IT block supplies later. A multiply therefore gets true even when it is unconditional
  // here.
  e.condMatters = !isMemoryKind(e.kind) && !e.writesPc && e.kind != Kind::It &&
                  !(e.kind == Kind::Alu && maxLat <= p.kAluLatency);
  // Puts the condition among the sources, so that a mask test between a flag setter and a
  // conditional instruction sees the dependency in bit 48.
  if (e.readsFlags || e.cond != kCondAl) e.srcMask |= kFlagsBit;
}

// The figures the per-instruction path reads, from the Params into the entry (Entry's last fields;
// the Params' ranges keep each within its field).
void resolveFigures(const Params& p, Entry& e) {
  e.coreAdj = static_cast<int8_t>(p.kAdjVeryEarly);
  e.flagsLat = static_cast<uint8_t>(p.kFlagsLatency);
  // Reads the kind, so the group decoder and the check for missing registers must have settled it
  // first.
  e.dataAdj = static_cast<int8_t>(e.kind == Kind::Load ? p.kAdjLoadToBase : p.kAdjVeryEarly);
  e.mispredict = static_cast<uint8_t>(p.kDirectMispredict);
  e.linkLat = static_cast<uint8_t>(p.kAluLatency);
  // Uses the entry's pc, which decode() stores before any path that leads here.
  e.loopIndex = static_cast<uint8_t>(loopIndexOf(p, e.pc));
  // Multiplying before dividing keeps the fraction until the end: a 4-byte instruction adds half
  // of kIssueQueueInstrs, a 2-byte one a quarter, rounded down. Small instructions fill fewer
  // 8-byte lines for the same queue.
  e.fetchDepth = static_cast<uint8_t>(p.kPfuFetchBuffers + p.kIssueQueueInstrs * e.size / 8);
  e.mulFlags[0] = static_cast<uint8_t>(p.kMulFlagsToCond);
  e.mulFlags[1] = static_cast<uint8_t>(p.kMulFlagsToCondMul);
  e.mulFlags[2] = static_cast<uint8_t>(p.kMulFlagsToFlagSetter);
}

}  // namespace

// Holds the Capstone types, which keeps its header out of decode.hpp. The Params are a copy, so
// the caller's object need not outlive the decoder.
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
  // Detail is off by default in Capstone, and the group decoders read operands and condition from
  // in.detail. It must be on before cs_malloc(), which allocates the detail part only if the
  // handle asks for it.
  cs_option(impl_->arm, CS_OPT_DETAIL, CS_OPT_ON);
  cs_option(impl_->thumb, CS_OPT_DETAIL, CS_OPT_ON);
  // One buffer serves both instruction sets; each successful decode overwrites the last, so
  // nothing may keep a pointer into it.
  impl_->insn = cs_malloc(impl_->arm);
  if (!impl_->insn) throw std::runtime_error("r4f timing model: Capstone cannot allocate");
}

// Defined here and not in the header because unique_ptr needs the complete Impl to delete it.
Decoder::~Decoder() {
  if (impl_->insn) cs_free(impl_->insn, 1);
  if (impl_->arm) cs_close(&impl_->arm);
  if (impl_->thumb) cs_close(&impl_->thumb);
}

void Decoder::decode(const Fetch& f, Entry& e) {
  // The Builder only appends to the lists and ORs into the masks, so leftovers of an earlier
  // instruction in a reused entry would mix with the new ones.
  e = Entry{};
  e.pc = f.pc;
  e.raw = f.raw;
  e.thumb = f.thumb;
  e.size = f.size;
  // Set before decoding can fail, so an undecodable instruction also gets a valid, nonzero tag. A
  // 4-byte Thumb instruction gives 0x80 | 8 | 1 = 0x89, a 4-byte ARM one 0x88.
  e.tag = tagOf(f.thumb, f.size);

  uint8_t bytes[4];
  // Capstone wants the bytes in memory order, each halfword little-endian. Raw 0xF000F800 becomes
  // 00 F0 00 F8.
  if (f.thumb && f.size == 4) {  // first halfword is in the high bits
    bytes[0] = static_cast<uint8_t>(f.raw >> 16);
    bytes[1] = static_cast<uint8_t>(f.raw >> 24);
    bytes[2] = static_cast<uint8_t>(f.raw);
    bytes[3] = static_cast<uint8_t>(f.raw >> 8);
  } else {
    // For a 2-byte instruction the upper two bytes are filled too, but left stops Capstone after
    // the first two.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(f.raw >> (8 * i));
  }
  // cs_disasm_iter() advances code, left and addr, hence the local copies. The address must be the
  // real pc, since Capstone computes absolute branch targets from it.
  const uint8_t* code = bytes;
  size_t left = f.size;
  uint64_t addr = f.pc;
  csh h = f.thumb ? impl_->thumb : impl_->arm;
  // With no operands there is nothing for the other two passes to resolve, but the figures are
  // still filled in, since the per-instruction path reads them from every entry.
  if (!cs_disasm_iter(h, &code, &left, &addr, impl_->insn)) {
    e.kind = Kind::Undefined;
    resolveFigures(impl_->params, e);
    return;
  }
  const cs_insn& in = *impl_->insn;
  Builder b{e, impl_->params};
  e.cond = condOf(in.detail->arm.cc);
  // B is the exception because its Thumb encoding can carry a condition of its own.
  if (f.thumb && in.id != ARM_INS_B) e.cond = kCondAl;  // the IT block supplies it at run time

  // An id beyond the table goes to the ARM_INS_INVALID slot, which no group lists and which
  // therefore holds undefined().
  kGroupOf[in.id < ARM_INS_ENDING ? in.id : unsigned{ARM_INS_INVALID}](b, in);
  // Must come before the passes below: they loop over nsrc and ndst, and would otherwise give
  // slots and latencies to registers collected before the missing one was met.
  if (b.bad) {  // D16..D31 do not exist on VFPv3-D16: the instruction is UNDEFINED
    e.kind = Kind::Undefined;
    e.nsrc = e.ndst = 0;
    e.srcMask = e.dstMask = 0;
    e.pair = 0;
    e.cycles = 1;
  }
  resolveSources(impl_->params, e);
  summarise(impl_->params, e);
  resolveFigures(impl_->params, e);
}

}  // namespace rm46::timing::r4f
