/*
 * Prices each instruction in cycles and keeps the time at which every result is ready. decode()
 * fills a cache entry with pairing masks and a path, stepIt() and needSpecial() supply the
 * condition and the waits before issue, and endFull() closes the instruction. There the data
 * accesses are priced first, then closeKind() picks the routine that writes the results and
 * returns the issue cycles, and settle() is handed the total. Register times, IT state, return
 * stack and frontier_ carry over between instructions, so they must be fed in program order.
 * cpBegin() and cpEnd() keep separate times for the chain from a tracked call's argument.
 */
#include "timing/r4f/r4f_model.hpp"

#include <algorithm>

#include "memory_map.hpp"

namespace rm46::timing {
std::unique_ptr<TimingModel> makeR4fModel(const r4f::Params& p) { return std::make_unique<r4f::R4fModel>(p); }
}  // namespace rm46::timing

namespace rm46::timing::r4f {
namespace {


// Keeps the top three condition bits and shifts the low five left; a state whose low three bits
// are clear was the last of its block. Two EQ instructions go 0x04, 0x08, 0.
uint8_t itAdvance(uint8_t it) {
  return (it & 0x7u) ? static_cast<uint8_t>((it & 0xE0u) | ((it << 1) & 0x1Fu)) : 0;
}

// __builtin_clz is undefined for 0, so 0 is answered here with 32.
unsigned clz32(uint32_t x) { return x ? static_cast<unsigned>(__builtin_clz(x)) : 32u; }

bool fpSide(uint16_t p) { return p & (kPairFpS | kPairVmov | kPairVldr | kPairVstr); }
bool aluNoShift(uint16_t p) { return (p & kPairAlu) && !(p & kPairRegShift); }

// Ordered pairs that may issue together (docs/timing-model.md §2.6): the first of a
// pair follows the first rule its classes match; each rule says which seconds it accepts.
enum : uint16_t {
  // pairRuleOf() gives a first instruction one of these bits and pairAfterOf() gives a second one
  // the set of bits that accept it, so both share this numbering.
  kRuleIt = 1u << 0,
  kRuleLdSt1 = 1u << 1,
  kRuleAlu = 1u << 2,
  kRuleAluRegShift = 1u << 3,
  kRuleMov = 1u << 4,
  kRuleMulDiv = 1u << 5,
  kRuleFpVldr = 1u << 6,
  kRuleFp = 1u << 7,
};
// The order of the tests matters, since an instruction may carry several class bits and the first
// match wins. 0 means it follows no rule and so cannot lead a pair.
uint16_t pairRuleOf(uint16_t a) {
  if (a & kPairIt) return kRuleIt;
  if (a & kPairLdSt1) return kRuleLdSt1;
  if (a & kPairAlu) return (a & kPairRegShift) ? kRuleAluRegShift : kRuleAlu;
  if (a & kPairMov) return kRuleMov;
  if (a & kPairMulDiv) return kRuleMulDiv;
  if (fpSide(a)) return (a & kPairVldr) ? kRuleFpVldr : kRuleFp;
  return 0;
}
// Collects every rule that accepts b as the second of a pair. An instruction with only kPairBImm
// gets the bits from kRuleIt to kRuleMulDiv, 0x3F, and neither of the FP rules.
uint16_t pairAfterOf(uint16_t b) {
  uint16_t m = kRuleIt;
  if (aluNoShift(b) || (b & (kPairMov | kPairBImm))) m |= kRuleLdSt1;
  if ((b & (kPairMov | kPairBImm)) || fpSide(b)) m |= kRuleAlu;
  if (b & (kPairMov | kPairBImm)) m |= kRuleAluRegShift;
  if ((b & kPairBImm) || fpSide(b)) m |= kRuleMov;
  if (b & kPairBImm) m |= kRuleMulDiv;
  if (aluNoShift(b) || (b & kPairMov)) m |= kRuleFp;
  if (aluNoShift(b) || (b & kPairMov) || (b & kPairFpS)) m |= kRuleFpVldr;
  return m;
}

}  // namespace

void RegTimes::fill(int64_t v) { std::fill(std::begin(t), std::end(t), v); }

// kNever marks a time that holds nothing back, so the first instructions wait for no register,
// flag or unit. The flash timing starts from the register's reset value, which gives 1 + 15 = 16
// cycles a read.
R4fModel::R4fModel(const Params& p) : R4fState{}, R4fScratch(p) {
  predictor_ = Predictor(p);
  dualIssue_ = p.kDualIssueDefault;
  cache_ = std::make_unique<Entry[]>(kCacheEntries);
  regs_.fill(kNever);
  cp_.fill(kNever);
  flagsCond_ = flagsCondMul_ = flagsWaw_ = kNever;
  divFree_ = divBubble_ = fpDone_ = kNever;
  portFrom_ = portUntil_ = kNever;
  setFlashReadControl(kFrdcntlReset);
}

R4fModel::~R4fModel() = default;

void R4fModel::setFlashWaitStates(unsigned rwait) {
  // Only the wait-state field is set, so address set-up and pipeline mode are switched off by this
  // call. 3 wait states give 4 cycles for random and sequential reads alike.
  setFlashReadControl((rwait & 0xFu) << 8);
}

void R4fModel::setFlashReadControl(uint32_t frdcntl) {
  // RWAIT is bits 8 to 11, address set-up bit 4 and pipeline mode bit 0. 0x311 gives 1 + 3 + 1 = 5
  // cycles for a random read and 1 for the next line.
  unsigned rwait = (frdcntl >> 8) & 0xFu, addrSetup = (frdcntl >> 4) & 1u, pipeline = frdcntl & 1u;
  flashAccess_ = 1 + rwait + addrSetup;       // one random 64-bit read (docs/timing-model.md §2.8)
  flashSeq_ = pipeline ? 1 : flashAccess_;    // the next line, prefetched in pipeline mode
}

void R4fModel::advance(uint64_t cycles) {
  // Both clocks move together, so time passed outside any instruction is not charged to the next
  // one.
  frontier_ += static_cast<int64_t>(cycles);
  now_ = frontier_;
}

void R4fModel::decode(const Fetch& f, Entry& e) {
  decoder_.decode(f, e);
  // The masks are worked out once per decode, so that issuing a cached instruction has no classes
  // to compare.
  e.pairRule = pairRuleOf(e.pair);
  // An instruction reading the PC pairs only as a branch.
  e.pairAfter = !e.pair || (e.readsPc && !(e.pair & kPairBImm)) ? 0 : pairAfterOf(e.pair);
  // A load into the PC stays off the single path, because it changes the flow and may have to go
  // through the return stack.
  e.path = (e.kind == Kind::Load || e.kind == Kind::Store) && !e.writesPc ? kPathSingle
           : e.kind == Kind::Branch                                       ? kPathBranch
                                                                          : kPathOther;
  // An instruction that writes the PC cannot be the first of a pair.
  e.leads = e.pair && !e.writesPc;
  ++stats_.decodes;
}


// Reads the operands from cpu at the time of the call, so it must run before the quotient can
// overwrite one of them. Unsigned 100 / 7 has clz 25 and 29, hence (29 - 25 + 1) / 2 = 2 steps and
// 3 + 2 = 5 cycles.
unsigned R4fModel::divideLatency(const Entry& e, const CpuView& cpu) const {
  uint32_t a = cpu.reg(e.divN), b = cpu.reg(e.divM);
  if (b == 0) return p_.kDivFailedLatency;
  unsigned base = p_.kUdivBase;
  if (e.signedDiv) {
    base = p_.kSdivBase;
    // Negating as unsigned keeps 0x80000000 well defined: it stays as it is, which is its
    // magnitude.
    if (static_cast<int32_t>(a) < 0) a = 0u - a;
    if (static_cast<int32_t>(b) < 0) b = 0u - b;
  }
  int steps = (static_cast<int>(clz32(b)) - static_cast<int>(clz32(a)) + 1) / 2;
  if (static_cast<int>(clz32(b)) - static_cast<int>(clz32(a)) + 1 < 0) steps = 0;  // round down
  return base + static_cast<unsigned>(std::max(steps, 0));
}

// Sources outside src[]: store lists, flags, busy units, accumulate width.
void R4fModel::needSpecial(const Entry& e, Need& nd) const {
  // With kAdjLate at -1, store data may arrive one cycle after the usual time, so each listed
  // register is needed that much later.
  if (e.kind == Kind::StoreMulti) {
    for (unsigned r = 0; r < 15; ++r)
      if (e.coreList & (1u << r)) nd.need(regs_.t[r] + p_.kAdjLate, StallCause::Interlock, static_cast<uint8_t>(r));
  } else if (e.kind == Kind::FpStoreMulti) {
    for (unsigned r = e.listFirst; r < e.listFirst + e.nregs && r < kRegs; ++r)
      nd.need(regs_.t[r], StallCause::Interlock, static_cast<uint8_t>(r));
  }
  // A conditional multiply has its own flags time, because a flag-setting multiply holds it back
  // longer than other conditional instructions.
  if (cond_ != kCondAl || e.readsFlags)
    nd.need(e.kind == Kind::Mul ? flagsCondMul_ : flagsCond_, StallCause::Flags, kRegFlags);
  // There is one divider: the next divide waits for the time closeKind() left in divFree_.
  if (e.kind == Kind::Div) nd.need(divFree_, StallCause::Structural, kNoReg);
  // fpDone_ is the latest time among all FP results written so far, so this waits for every one of
  // them and not for a single register.
  if (e.kind == Kind::FpSys) nd.need(fpDone_, StallCause::Structural, kNoReg);
  if (e.special & kSpecAccumulate) {
    // A multiply result reaches the accumulate a cycle early only at the same width (R5 §B.7).
    uint8_t width = e.mul64 ? 64 : 32;
    // A width of 0 marks a value that no multiply produced, which keeps its early arrival. On a
    // width mismatch the plain ready time is added as a need, which cancels the Late adjustment.
    for (unsigned i = 0; i < e.nsrc; ++i) {
      uint8_t r = e.src[i].reg;
      if (e.src[i].use == Use::Late && mulWidth_[r] && mulWidth_[r] != width)
        nd.need(regs_.t[r], StallCause::Interlock, r);
    }
  }
}

// The IT block state at an instruction (see begin()); true when the instruction is inside the block.
bool R4fModel::stepIt(const Fetch& f, const CpuView& cpu, const Entry& e) {
  // ARM code has no IT blocks, and an IT instruction opens its own block only later, in
  // closeKind(), so the old state can be dropped here.
  if (!f.thumb || e.kind == Kind::It) {
    itState_ = 0;
  } else if (jumped_) {
    // A short forward jump with a block still open means that failed instructions were passed over
    // without being reported; a longer or backward one has left the block.
    if (f.pc > seqPc_ && f.pc - seqPc_ <= kItSkipWindow) {
      uint32_t cpsr = cpu.cpsr();
      unsigned skipped = 0;
      // Steps over the leading conditions that fail under the current flags and stops at the first
      // that passes, which belongs to this instruction.
      while (itState_ && !condPasses(itState_ >> 4, cpsr)) {
        itState_ = itAdvance(itState_);
        ++skipped;
      }
      bool firstPairs = prev_.lead && (prev_.pair & kPairIt) && dualIssue_;
      // Each skipped instruction takes a cycle, but the first shares the cycle of an IT that can
      // lead a pair: three skipped then add 2.
      frontier_ += skipped - (firstPairs && skipped ? 1 : 0);
      stats_.skippedInIt += skipped;
      itSkip_ = true;
    } else {
      itState_ = 0;
    }
  }
  if (itState_) {
    // The condition is the upper four bits and must be read before the state moves on to the next
    // instruction.
    cond_ = itState_ >> 4;
    itState_ = itAdvance(itState_);
    return true;
  }
  return false;
}


// A return predicted through the return stack: m cycles when right (E Tables 14-10, 14-13, 14-18).
unsigned R4fModel::returnCost(const Entry& e, bool passed, uint32_t nextPc, unsigned m) {
  // Each call pops the stack, so a path through this function may use it only once. Bit 0 is
  // masked because it selects the Thumb state and is not part of the address.
  auto popHit = [&] { return (predictor_.pop() & ~1u) == (nextPc & ~1u); };
  if (cond_ == kCondAl) return popHit() ? m : m + p_.kIndirectMispredict - 1;
  // The prediction must be taken before update(), which trains the counter and shifts the history
  // that index() uses.
  bool predicted = predictor_.predictTaken(e.pc, false, e.loopIndex);
  predictor_.update(e.pc, passed, false, e.loopIndex);
  if (predicted != passed) {
    // A return that was executed uses up its entry even when its direction was mispredicted;
    // otherwise later returns would be matched with the wrong calls. With m = 1 and the defaults,
    // this costs 8 cycles and a wrong address 9.
    if (passed) predictor_.pop();
    return m + p_.kDirectMispredict - 1;
  }
  if (!passed) return m;
  return popHit() ? m : m + p_.kIndirectMispredict - 1;
}

// Wait states of the data accesses: flash per 64-bit read, the peripheral bus, and the BTCM
// read-modify-write of a narrow store read back at once.
void R4fModel::memoryCostAll(const MemAccess* acc, unsigned n, int64_t t, int64_t& stall,
                             StallCause& cause) {
  unsigned flashReads = 0, periph = 0, rmw = 0;
  uint32_t lastLine = ~0u;
  PartialWords partial;
  for (unsigned i = 0; i < n; ++i) {
    const MemAccess& a = acc[i];
    switch (classify(a.addr)) {
      case MemKind::Flash:
        // Successive reads within one 64-bit line count once: four words from an 8-byte aligned
        // address make 2 flash reads.
        if (!a.write && (a.addr >> 3) != lastLine) {
          ++flashReads;
          lastLine = a.addr >> 3;
        }
        break;
      case MemKind::Peripheral:
        // The first cycle of an access is already in the instruction's issue cycles, so only the
        // rest is added here.
        periph += a.write ? p_.kPeripheralStoreCycles - 1 : p_.kPeripheralLoadCycles - 1;
        break;
      case MemKind::Ram:
        if (a.write) {
          partial.store(a.addr, a.size);
        } else {
          // rmwWords_ still holds the narrow stores of the previous instruction here. It is
          // replaced only after the loop, so an instruction is not checked against its own stores.
          for (unsigned k = 0; k < nRmw_; ++k)
            if (rmwWords_[k] == (a.addr >> 3)) rmw = p_.kRamRmwStall;
        }
        break;
      case MemKind::Unmapped:
        break;
    }
  }
  partial.close();
  std::copy(partial.words, partial.words + partial.n, rmwWords_);
  nRmw_ = partial.n;

  // Two reads at 4 cycles each stall for 2 * 3 = 6 cycles but keep the flash port busy for 8,
  // counted from t.
  int64_t flash = static_cast<int64_t>(flashReads) * (flashAccess_ - 1);
  if (flashReads) {
    portFrom_ = t;
    portUntil_ = t + static_cast<int64_t>(flashReads) * flashAccess_;
  }
  stall = flash + periph + rmw;
  cause = StallCause::None;
  // The three waits add up in stall, while the cause names only the largest; on a tie the one
  // tested earlier stays.
  int64_t best = 0;
  if (flash > best) best = flash, cause = StallCause::FlashWait;
  if (periph > best) best = periph, cause = StallCause::Peripheral;
  if (rmw > best) best = rmw, cause = StallCause::Structural;
}

// A core result of the instruction being closed, at its latency (1 when it failed).
void R4fModel::writeCore(const Closing& c, uint8_t r, unsigned lat, int baseAdj) {
  // The PC has no ready time; flow changes are priced by the close routines instead.
  if (r >= 15) return;
  if (c.failed) lat = 1;
  regs_.core(r, c.t + lat, baseAdj);
  // needSpecial() compares this width with that of a later accumulate. It has to be written for
  // other results too, so that 0 clears an old multiply's mark.
  mulWidth_[r] = c.mulWidth;
  // Latencies are recorded and not times, because cpEnd() applies them to the start of its own
  // chain and not to the real issue cycle.
  if (cpActive_ && nCpWrites_ < 40)
    cpWrites_[nCpWrites_++] = {r, false, static_cast<int8_t>(baseAdj), static_cast<uint8_t>(lat), 0, 0};
}

void R4fModel::writeCore(const Closing& c, uint8_t r, unsigned lat) { writeCore(c, r, lat, p_.kAdjVeryEarly); }

// An FP result: to an FP Early consumer, to VMOV Sd,Sm and to an accumulate.
void R4fModel::writeFp(const Closing& c, uint8_t r, unsigned early, unsigned vmov, unsigned acc) {
  if (c.failed) early = vmov = acc = 1;
  regs_.fp(r, c.t + early, c.t + vmov, c.t + acc);
  fpDone_ = std::max(fpDone_, c.t + static_cast<int64_t>(early) - 1);
  if (cpActive_ && nCpWrites_ < 40)
    cpWrites_[nCpWrites_++] = {r, true, 0, static_cast<uint8_t>(early), static_cast<uint8_t>(vmov),
                               static_cast<uint8_t>(acc)};
}

// Issue cycles of the instruction by its kind, its results written; wait states come on top.
R4fModel::Cost R4fModel::closeKind(const Entry& e, const Closing& c) {
  // Returns a pair: the cycles really taken and the base without a flow penalty. endFull() counts
  // a mispredict whenever the first exceeds the second.
  auto core = [&](uint8_t r, unsigned lat) { writeCore(c, r, lat); };
  auto coreAdj = [&](uint8_t r, unsigned lat, int baseAdj) { writeCore(c, r, lat, baseAdj); };
  switch (e.kind) {
    case Kind::Load: case Kind::Store: return closeSingle(e, c);
    case Kind::LoadDual: case Kind::StoreDual: return closeDual(e, c);
    case Kind::LoadMulti: case Kind::StoreMulti: return closeMulti(e, c);
    case Kind::Swap:
      for (unsigned i = 0; i < e.ndst; ++i) core(e.dst[i].reg, p_.kSwpLatency + c.ms);
      return {e.cycles, e.cycles};
    case Kind::FpLoad: case Kind::FpStore:
      for (unsigned i = 0; i < e.ndst; ++i) {
        const Dst& d = e.dst[i];
        writeFp(c, d.reg, d.lat + c.ms, d.latVmov + c.ms, d.latAcc + c.ms);
      }
      return {e.cycles, e.cycles};
    case Kind::FpLoadMulti: case Kind::FpStoreMulti: return closeFpMulti(e, c);
    case Kind::Branch: return {directBranch(e, c.nextPc, coreAdj), 1};
    case Kind::BranchReg: case Kind::CallReg: return closeIndirect(e, c);
    case Kind::Div:
      // Only a divide that passed its condition occupies the divider. endFull() does not mark a
      // failed one as failed, so writeCore() keeps the latency given here and does not cut it to
      // 1.
      if (c.passed) {
        core(e.dst[0].reg, divLatency_);
        divFree_ = c.t + divLatency_;
      } else {
        core(e.dst[0].reg, p_.kDivFailedLatency);
      }
      return {e.cycles, e.cycles};
    case Kind::It:
      // Takes effect from the next instruction, when stepIt() reads it.
      if (e.itMask & 0xFu) itState_ = e.itMask;
      return {e.cycles, e.cycles};
    default:
      return closeFixed(e, c);
  }
}

// LDR/STR, also to the PC (E Tables 14-12, 14-13).
R4fModel::Cost R4fModel::closeSingle(const Entry& e, const Closing& c) {
  auto core = [&](uint8_t r, unsigned lat, int baseAdj) { writeCore(c, r, lat, baseAdj); };
  const unsigned base = singleLoadStore(e, c.passed && c.n, c.lowest, c.ms, core);
  if (!e.writesPc) return {base, base};
  // A return may be predicted by the return stack; another load into the PC pays its full cycles
  // whenever it is executed.
  if (e.returnLike) return {returnCost(e, c.passed, c.nextPc, base), base};
  return {c.passed ? e.cycles : base, base};
}

// LDRD/STRD (E Tables 14-15, 14-16).
R4fModel::Cost R4fModel::closeDual(const Entry& e, const Closing& c) {
  // Without accesses there is no address to test, so a failed instruction is priced as aligned. An
  // unaligned LDRD with 1-cycle addressing takes 2 cycles and, by default, has Rt ready after 2
  // and Rt2 after 3, plus wait states.
  bool aligned = !(c.passed && c.n) || (c.lowest & 7u) == 0;
  unsigned three = e.threeCycleAddr ? 2 : 0;
  unsigned cycles = aligned ? 1 + three + (e.writeback ? 1 : 0) : 2 + three;
  unsigned data = 0;  // Rt, then Rt2: the second word comes a cycle later when split
  for (unsigned i = 0; i < e.ndst; ++i) {
    const Dst& d = e.dst[i];
    if (e.writeback && d.reg == e.base) writeCore(c, d.reg, 2 + three);
    else if (e.kind == Kind::StoreDual) writeCore(c, d.reg, p_.kLoadLatency);  // STREXD status
    else writeCore(c, d.reg, p_.kLoadLatency + three + (!aligned && data++ == 1 ? 1 : 0) + c.ms);
  }
  return {cycles, cycles};
}

// LDM/STM, PUSH/POP, RFE/SRS: two registers per memory cycle (docs/timing-model.md §2.5); LDM to
// the PC as a return (E Table 14-18).
R4fModel::Cost R4fModel::closeMulti(const Entry& e, const Closing& c) {
  // Loading three registers from an address ending in 4 takes (3 + 1 + 1) / 2 = 2 cycles; the
  // first is ready after 2 cycles and the other two after 3, plus wait states.
  unsigned u = (c.passed && c.n && (c.lowest & 4u)) ? 1 : 0;  // first word in the upper half
  unsigned mem = std::max(1u, (e.nregs + u + 1) / 2);
  // The base is written before the list, so that a loaded value for the same register replaces the
  // write-back time.
  if (e.writeback) writeCore(c, e.base, mem);
  if (e.kind != Kind::LoadMulti) return {mem, mem};
  unsigned j = 0;
  for (unsigned r = 0; r < 16; ++r) {
    if (!(e.coreList & (1u << r))) continue;
    writeCore(c, static_cast<uint8_t>(r), (j + u) / 2 + 2 + c.ms);
    ++j;
  }
  if (!e.writesPc) return {mem, mem};
  // Tested ahead of returnCost(), so an exception return leaves the return stack alone.
  if (e.exceptionReturn) return {c.passed ? mem + p_.kLdmPcWrongExtra : mem, mem};
  return {returnCost(e, c.passed, c.nextPc, mem), mem};
}

// VLDM/VSTM, VPUSH/VPOP: 64 bits per cycle (a default, docs/timing-model.md §3.9).
R4fModel::Cost R4fModel::closeFpMulti(const Entry& e, const Closing& c) {
  // An odd count rounds up to a whole cycle. Loading four registers takes 2 cycles; the first two
  // are ready for an Early source after 3 cycles and the next two after 4, plus wait states.
  unsigned mem = std::max(1u, (e.nregs + 1u) / 2);
  if (e.writeback) writeCore(c, e.base, mem);
  if (e.kind == Kind::FpLoadMulti)
    for (unsigned i = 0; i < e.nregs && e.listFirst + i < kRegs; ++i) {
      unsigned k = i / 2 + 1;
      writeFp(c, static_cast<uint8_t>(e.listFirst + i), k + 2 + c.ms, k + 1 + c.ms, k + 1 + c.ms);
    }
  return {mem, mem};
}

// BX (a return through the return stack), BXJ and BLX Rm (never predicted) (E Table 14-10).
R4fModel::Cost R4fModel::closeIndirect(const Entry& e, const Closing& c) {
  if (e.kind == Kind::BranchReg)
    return {e.returnLike ? returnCost(e, c.passed, c.nextPc, 1) : (c.passed ? p_.kIndirectMispredict : 1), 1};
  // A failed call must not push, or the next return would pop an address nobody returns to. The
  // Thumb bit can be left out because returnCost() ignores bit 0.
  if (c.passed && p_.kBlxRegPushesReturnStack) predictor_.push(e.pc + e.size);
  if (c.passed) writeCore(c, 14, p_.kAluLatency);
  return {c.passed ? p_.kIndirectMispredict : 1u, 1};
}

// Everything with fixed latencies from the decoder; TBB/TBH and data processing into the PC are
// not predicted.
R4fModel::Cost R4fModel::closeFixed(const Entry& e, const Closing& c) {
  Cost k{e.cycles, e.cycles};
  // With a base of 1, everything above one cycle counts as flow penalty; a failed instruction
  // falls through and pays none.
  if (e.writesPc) {
    k.base = 1;
    if (!c.passed) k.cycles = 1;
  }
  for (unsigned i = 0; i < e.ndst; ++i) {
    const Dst& d = e.dst[i];
    // Register numbers from kS0 up are FP registers, with three ready times in place of one and a
    // base adjustment.
    if (d.reg >= kS0) writeFp(c, d.reg, d.lat, d.latVmov, d.latAcc);
    else writeCore(c, d.reg, d.lat);
  }
  return k;
}

// Everything but the fast paths of end(): memory, flow changes, divides, critical paths.
void R4fModel::endFull(const MemAccess* acc, unsigned n, uint32_t nextPc) {
  Entry& e = *cur_;
  // exception() takes a set cur_ as a sign that an instruction is still open, so it is cleared on
  // closing.
  cur_ = nullptr;
  Closing c;
  c.t = issue_;
  c.nextPc = nextPc;
  c.n = n;
  c.passed = passed_;
  // The condition could not be judged beforehand, so the outcome is read from the effects: a
  // memory instruction passed if it made accesses, a PC writer if the flow left the next address.
  if (!passedKnown_ && cond_ != kCondAl) {
    if (isMemoryKind(e.kind)) c.passed = n > 0;
    else if (e.writesPc) c.passed = nextPc != e.pc + e.size;
  }
  // Results go straight into the register times; a failed instruction's are there after one
  // cycle, except a load's (unchanged) and a divide's (3).
  c.failed = !c.passed && e.kind != Kind::Div && !e.memory;
  c.mulWidth = e.kind == Kind::Mul ? (e.mul64 ? 64 : 32) : 0;
  nCpWrites_ = 0;

  int64_t memStall = 0;
  StallCause memCause = StallCause::None;
  if (n) {
    // The accesses are priced before closeKind(), since their wait states (ms) also delay loaded
    // results and the lowest address decides the alignment.
    memoryCost(acc, n, c.t, memStall, memCause);
    for (unsigned i = 0; i < n; ++i) c.lowest = std::min(c.lowest, acc[i].addr);
  } else {
    // An instruction without data accesses ends the window in which a narrow store can delay a
    // load.
    nRmw_ = 0;
  }
  c.ms = static_cast<unsigned>(memStall);
  const bool flagsWritten = setsFlags_ && c.passed;

  const Cost k = closeKind(e, c);
  if (k.cycles > k.base) ++stats_.mispredicts;  // mispredicted, or a flow change nothing predicts
  unsigned C = k.cycles + c.ms;
  unsigned bubble = 0;
  // A divide issued at 100 with latency 5 sets 104, so an instruction covering cycles 103 and 104
  // gets one extra cycle, while one starting at 104 does not.
  if (divBubble_ > c.t && divBubble_ < c.t + C) bubble = 1;  // the divider steals an issue slot
  C += bubble;
  // Set after the test above, so that a divide is not charged for its own slot.
  if (e.kind == Kind::Div && c.passed) divBubble_ = c.t + divLatency_ - 1;

  if (flagsWritten) writeFlags(e, c.t, C);
  settle(c.t, C, memStall, k.cycles > k.base ? k.cycles - k.base : 0, bubble, memCause);
  if (cpActive_ || !tracked_.empty()) cpEnd(e, acc, n, nextPc);
  if (divBubble_ < frontier_ && !(e.kind == Kind::Div && c.passed)) divBubble_ = kNever;

  closeInstruction(e, c.t, C, nextPc);
}

const InstrTiming& R4fModel::last() const {
  // The breakdown is built from raw_ only when asked for and then kept, which spares the
  // per-instruction path the work.
  if (lastValid_) return last_;
  const Last& r = raw_;
  StallCause cause = r.issueCause;  // the biggest contribution names the cause
  int64_t best = r.issueStall;
  if (r.memStall > best) best = r.memStall, cause = r.memCause;
  if (r.penalty > best) best = r.penalty, cause = StallCause::Mispredict;
  if (r.bubble > best) cause = StallCause::Structural;
  // Capped at the cycles really added, because the contributions can overlap with time already
  // accounted for.
  int64_t stall = std::min<int64_t>(r.added, r.issueStall + r.memStall + r.penalty + r.bubble);
  last_.issue = static_cast<uint64_t>(r.issue);
  last_.cycles = static_cast<uint32_t>(r.added);
  last_.stall = static_cast<uint32_t>(std::max<int64_t>(stall, 0));
  last_.cause = last_.stall ? cause : StallCause::None;
  // A register is reported only for the causes that wait on one.
  last_.reg = last_.cause == StallCause::Interlock || last_.cause == StallCause::Flags ? r.reg : kNoReg;
  last_.dual = r.dual;
  lastValid_ = true;
  return last_;
}

void R4fModel::exception(uint32_t vector) {
  // Entry is counted from the issue of an open instruction, which is dropped here, but cannot
  // finish before frontier_. Issue at 118 and frontier 120 with 9 entry cycles finish at 127: 7
  // added, 6 of them stall.
  int64_t t = cur_ ? issue_ : frontier_;
  cur_ = nullptr;
  int64_t finish = std::max(frontier_, t + static_cast<int64_t>(p_.kExceptionEntryCycles));
  int64_t added = finish - frontier_;
  raw_ = {t, added, added ? added - 1 : 0, 0, 0, 0, StallCause::Exception, StallCause::None, kNoReg, false};
  lastValid_ = false;
  frontier_ = now_ = finish;
  // The handler starts outside any IT block and cannot pair with the interrupted instruction.
  itState_ = 0;
  prev_.lead = false;
  haveSeq_ = true;
  jumped_ = true;
  seqPc_ = vector;
  nRmw_ = 0;
  cpActive_ = false;  // an exception inside a tracked call spoils it
}

// --- critical path ---------------------------------------------------------------------------

void R4fModel::trackCriticalPath(uint32_t entry, Result result) {
  // Bit 0 is cleared because cpBegin() compares the entry with the fetch address.
  tracked_.push_back({entry & ~1u, result});
}

void R4fModel::cpBegin(const Fetch& f, const CpuView& cpu, const Entry& e) {
  if (!cpActive_) {
    // Looked up only while no call is being followed, so a tracked function called from inside
    // another counts as part of the outer path.
    for (const Tracked& tr : tracked_) {
      if (tr.entry != f.pc) continue;
      cpActive_ = true;
      cpResult_ = tr.result;
      // LR must be read at the first instruction, before the function can overwrite it; cpEnd()
      // recognises the return by this address.
      cpReturn_ = cpu.reg(14) & ~1u;
      cpEntryIssue_ = issue_;
      cpStoreMax_ = kNever;
      cp_.fill(kNever);
      cp_.fp(kS0, issue_, issue_, issue_);  // the argument, ready at entry
      nTaint_ = 0;
      paths_.push_back({tr.entry, static_cast<uint64_t>(issue_), 0, 0, 0, false});
      break;
    }
    if (!cpActive_) return;
  }
  ++paths_.back().instructions;
  // The latest chain time among all sources. Busy units, fetches and wait states are left out,
  // which makes the result a bound from data dependences.
  int64_t s = kNever;
  for (unsigned i = 0; i < e.nsrc; ++i) s = std::max(s, cp_.ready(e.src[i]));
  if (e.kind == Kind::StoreMulti)
    for (unsigned r = 0; r < 15; ++r)
      if (e.coreList & (1u << r)) s = std::max(s, cp_.t[r] + p_.kAdjLate);
  if (e.kind == Kind::FpStoreMulti)
    for (unsigned r = e.listFirst; r < e.listFirst + e.nregs && r < kRegs; ++r)
      s = std::max(s, cp_.t[r]);
  if (cond_ != kCondAl || e.readsFlags) s = std::max(s, cp_.t[kRegFlags]);
  cpStart_ = s;
}

void R4fModel::cpEnd(const Entry& e, const MemAccess* acc, unsigned n, uint32_t nextPc) {
  if (!cpActive_) return;
  int64_t s = cpStart_;
  bool store = e.kind == Kind::Store || e.kind == Kind::StoreMulti || e.kind == Kind::FpStore ||
               e.kind == Kind::FpStoreMulti || e.kind == Kind::StoreDual;
  if (e.memory && !store)  // data stored on the way (a spilled argument, say) carries its chain
    for (unsigned i = 0; i < n; ++i)
      for (unsigned k = 0; k < nTaint_; ++k)
        if (taint_[k].word == (acc[i].addr >> 2)) s = std::max(s, taint_[k].time);
  // Small latencies and adjustments may have shifted a kNever time, so it is compared with half of
  // kNever and not for equality.
  bool tainted = s > kNever / 2;  // on a chain from the argument at all
  for (unsigned i = 0; i < nCpWrites_; ++i) {
    const Write& w = cpWrites_[i];
    // A result that does not depend on the argument breaks the chain its register carried before.
    if (!tainted) cp_.fp(w.reg, kNever, kNever, kNever);
    if (!tainted && w.reg < 16) cp_.t[kSlotBase + w.reg] = kNever;
    if (!tainted) continue;
    if (w.fp) cp_.fp(w.reg, s + w.lat, s + w.latVmov, s + w.latAcc);
    else cp_.core(w.reg, s + w.lat, w.baseAdj);
  }
  if (setsFlags_) cp_.t[kRegFlags] = tainted ? s + p_.kFlagsLatency : kNever;
  if (tainted && store) {
    cpStoreMax_ = std::max(cpStoreMax_, s + 1);
    for (unsigned i = 0; i < n; ++i) {
      if (!acc[i].write) continue;
      taint_[nTaint_ % 16] = {acc[i].addr >> 2, s + 1};
      nTaint_ = nTaint_ < 16 ? nTaint_ + 1 : 16;
    }
  }
  // The call ends where the flow goes back to the address saved at entry. The bound is the chain's
  // length to S0 or to the last dependent store, while cycles is the time the model really took.
  if (e.writesPc && (nextPc & ~1u) == cpReturn_) {
    CriticalPath& p = paths_.back();
    int64_t result = cpResult_ == Result::S0 ? cp_.t[kS0] : cpStoreMax_;
    p.dependsOnArgument = result > kNever / 2;
    p.bound = p.dependsOnArgument ? static_cast<uint64_t>(std::max<int64_t>(result - cpEntryIssue_, 0)) : 0;
    p.cycles = static_cast<uint64_t>(frontier_ - cpEntryIssue_);
    cpActive_ = false;
  }
}

}  // namespace rm46::timing::r4f
