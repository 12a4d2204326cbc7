#include "timing/r4f/r4f_model.hpp"

#include <algorithm>

#include "memory_map.hpp"

namespace rm46::timing {
std::unique_ptr<TimingModel> makeR4fModel() { return std::make_unique<r4f::R4fModel>(); }
}  // namespace rm46::timing

namespace rm46::timing::r4f {
namespace {


uint8_t itAdvance(uint8_t it) {
  return (it & 0x7u) ? static_cast<uint8_t>((it & 0xE0u) | ((it << 1) & 0x1Fu)) : 0;
}

unsigned clz32(uint32_t x) { return x ? static_cast<unsigned>(__builtin_clz(x)) : 32u; }

bool fpSide(uint16_t p) { return p & (kPairFpS | kPairVmov | kPairVldr | kPairVstr); }
bool aluNoShift(uint16_t p) { return (p & kPairAlu) && !(p & kPairRegShift); }

// Ordered pairs that may issue together (ref U23 (a)-(f), IT as first per U36): the first of a
// pair follows the first rule its classes match; each rule says which seconds it accepts.
enum : uint16_t {
  kRuleIt = 1u << 0,
  kRuleLdSt1 = 1u << 1,
  kRuleAlu = 1u << 2,
  kRuleAluRegShift = 1u << 3,
  kRuleMov = 1u << 4,
  kRuleMulDiv = 1u << 5,
  kRuleFpVldr = 1u << 6,
  kRuleFp = 1u << 7,
};
uint16_t pairRuleOf(uint16_t a) {
  if (a & kPairIt) return kRuleIt;
  if (a & kPairLdSt1) return kRuleLdSt1;
  if (a & kPairAlu) return (a & kPairRegShift) ? kRuleAluRegShift : kRuleAlu;
  if (a & kPairMov) return kRuleMov;
  if (a & kPairMulDiv) return kRuleMulDiv;
  if (fpSide(a)) return (a & kPairVldr) ? kRuleFpVldr : kRuleFp;
  return 0;
}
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

R4fModel::R4fModel() : cache_(std::make_unique<Entry[]>(kCacheEntries)) {
  regs_.fill(kNever);
  cp_.fill(kNever);
  flagsCond_ = flagsCondMul_ = flagsWaw_ = kNever;
  divFree_ = divBubble_ = fpDone_ = kNever;
  portFrom_ = portUntil_ = kNever;
  setFlashReadControl(kFrdcntlReset);
}

R4fModel::~R4fModel() = default;

void R4fModel::setFlashWaitStates(unsigned rwait) {
  setFlashReadControl((rwait & 0xFu) << 8);
}

void R4fModel::setFlashReadControl(uint32_t frdcntl) {
  unsigned rwait = (frdcntl >> 8) & 0xFu, addrSetup = (frdcntl >> 4) & 1u, pipeline = frdcntl & 1u;
  flashAccess_ = 1 + rwait + addrSetup;       // one random 64-bit read (ref U32)
  flashSeq_ = pipeline ? 1 : flashAccess_;    // the next line, prefetched in pipeline mode (ref U33)
}

void R4fModel::advance(uint64_t cycles) {
  frontier_ += static_cast<int64_t>(cycles);
  now_ = frontier_;
}

void R4fModel::decode(const Fetch& f, Entry& e) {
  decoder_.decode(f, e);
  e.pairRule = pairRuleOf(e.pair);
  // An instruction reading the PC pairs only as a branch.
  e.pairAfter = !e.pair || (e.readsPc && !(e.pair & kPairBImm)) ? 0 : pairAfterOf(e.pair);
  e.path = (e.kind == Kind::Load || e.kind == Kind::Store) && !e.writesPc ? kPathSingle
           : e.kind == Kind::Branch                                       ? kPathBranch
                                                                          : kPathOther;
  e.leads = e.pair && !e.writesPc;
  ++stats_.decodes;
}


unsigned R4fModel::divideLatency(const Entry& e, const CpuView& cpu) const {
  uint32_t a = cpu.reg(e.divN), b = cpu.reg(e.divM);
  if (b == 0) return kDivFailedLatency;
  unsigned base = kUdivBase;
  if (e.signedDiv) {
    base = kSdivBase;
    if (static_cast<int32_t>(a) < 0) a = 0u - a;
    if (static_cast<int32_t>(b) < 0) b = 0u - b;
  }
  int steps = (static_cast<int>(clz32(b)) - static_cast<int>(clz32(a)) + 1) / 2;
  if (static_cast<int>(clz32(b)) - static_cast<int>(clz32(a)) + 1 < 0) steps = 0;  // round down
  return base + static_cast<unsigned>(std::max(steps, 0));
}

// Sources outside src[]: store lists, flags, busy units, accumulate width.
void R4fModel::needSpecial(const Entry& e, Need& nd) const {
  if (e.kind == Kind::StoreMulti) {
    for (unsigned r = 0; r < 15; ++r)
      if (e.coreList & (1u << r)) nd.need(regs_.t[r] + kAdjLate, StallCause::Interlock, static_cast<uint8_t>(r));
  } else if (e.kind == Kind::FpStoreMulti) {
    for (unsigned r = e.listFirst; r < e.listFirst + e.nregs && r < kRegs; ++r)
      nd.need(regs_.t[r], StallCause::Interlock, static_cast<uint8_t>(r));
  }
  if (cond_ != kCondAl || e.readsFlags)
    nd.need(e.kind == Kind::Mul ? flagsCondMul_ : flagsCond_, StallCause::Flags, kRegFlags);
  if (e.kind == Kind::Div) nd.need(divFree_, StallCause::Structural, kNoReg);
  if (e.kind == Kind::FpSys) nd.need(fpDone_, StallCause::Structural, kNoReg);
  if (e.special & kSpecAccumulate) {
    // A multiply result reaches the accumulate a cycle early only at the same width (ref §4).
    uint8_t width = e.mul64 ? 64 : 32;
    for (unsigned i = 0; i < e.nsrc; ++i) {
      uint8_t r = e.src[i].reg;
      if (e.src[i].use == Use::Late && mulWidth_[r] && mulWidth_[r] != width)
        nd.need(regs_.t[r], StallCause::Interlock, r);
    }
  }
}

// The IT block state at an instruction (see begin()); true when the instruction is inside the block.
bool R4fModel::stepIt(const Fetch& f, const CpuView& cpu, const Entry& e) {
  if (!f.thumb || e.kind == Kind::It) {
    itState_ = 0;
  } else if (jumped_) {
    if (f.pc > seqPc_ && f.pc - seqPc_ <= kItSkipWindow) {
      uint32_t cpsr = cpu.cpsr();
      unsigned skipped = 0;
      while (itState_ && !condPasses(itState_ >> 4, cpsr)) {
        itState_ = itAdvance(itState_);
        ++skipped;
      }
      bool firstPairs = prev_.lead && (prev_.pair & kPairIt) && dualIssue_;
      frontier_ += skipped - (firstPairs && skipped ? 1 : 0);
      stats_.skippedInIt += skipped;
      itSkip_ = true;
    } else {
      itState_ = 0;
    }
  }
  if (itState_) {
    cond_ = itState_ >> 4;
    itState_ = itAdvance(itState_);
    return true;
  }
  return false;
}


// A return predicted through the return stack: m cycles when right (E Tables 14-10, 14-13, 14-18).
unsigned R4fModel::returnCost(const Entry& e, bool passed, uint32_t nextPc, unsigned m) {
  auto popHit = [&] { return (predictor_.pop() & ~1u) == (nextPc & ~1u); };
  if (cond_ == kCondAl) return popHit() ? m : m + kIndirectMispredict - 1;
  bool predicted = predictor_.predictTaken(e.pc, false);
  predictor_.update(e.pc, passed, false);
  if (predicted != passed) {
    if (passed) predictor_.pop();
    return m + kDirectMispredict - 1;
  }
  if (!passed) return m;
  return popHit() ? m : m + kIndirectMispredict - 1;
}

// Wait states of the data accesses: flash per 64-bit read, the peripheral bus, and the BTCM
// read-modify-write of a narrow store read back at once.
void R4fModel::memoryCostAll(const MemAccess* acc, unsigned n, int64_t t, int64_t& stall,
                             StallCause& cause) {
  unsigned flashReads = 0, periph = 0, rmw = 0;
  uint32_t lastLine = ~0u, wLine = ~0u;
  unsigned wBytes = 0, newRmw = 0;
  uint32_t rmwNext[4];
  auto closeLine = [&] {
    if (wLine != ~0u && wBytes < 8 && newRmw < 4) rmwNext[newRmw++] = wLine;
  };
  for (unsigned i = 0; i < n; ++i) {
    const MemAccess& a = acc[i];
    switch (classify(a.addr)) {
      case MemKind::Flash:
        if (!a.write && (a.addr >> 3) != lastLine) {
          ++flashReads;
          lastLine = a.addr >> 3;
        }
        break;
      case MemKind::Peripheral:
        periph += a.write ? kPeripheralStoreCycles - 1 : kPeripheralLoadCycles - 1;
        break;
      case MemKind::Ram:
        if (a.write) {
          if ((a.addr >> 3) != wLine) {
            closeLine();
            wLine = a.addr >> 3;
            wBytes = 0;
          }
          wBytes += a.size;
          if (((a.addr + a.size - 1) >> 3) != wLine) wBytes = 0;  // crosses: both halves partial
        } else {
          for (unsigned k = 0; k < nRmw_; ++k)
            if (rmwWords_[k] == (a.addr >> 3)) rmw = kRamRmwStall;
        }
        break;
      case MemKind::Unmapped:
        break;
    }
  }
  closeLine();
  std::copy(rmwNext, rmwNext + newRmw, rmwWords_);
  nRmw_ = newRmw;

  int64_t flash = static_cast<int64_t>(flashReads) * (flashAccess_ - 1);
  if (flashReads) {
    portFrom_ = t;
    portUntil_ = t + static_cast<int64_t>(flashReads) * flashAccess_;
  }
  stall = flash + periph + rmw;
  cause = StallCause::None;
  int64_t best = 0;
  if (flash > best) best = flash, cause = StallCause::FlashWait;
  if (periph > best) best = periph, cause = StallCause::Peripheral;
  if (rmw > best) best = rmw, cause = StallCause::Structural;
}





// Everything but the fixed-latency case: memory, flow changes, divides, critical paths.
void R4fModel::endFull(const MemAccess* acc, unsigned n, uint32_t nextPc) {
  Entry& e = *cur_;
  cur_ = nullptr;
  const int64_t t = issue_;
  const uint32_t fall = e.pc + e.size;

  bool passed = passed_;
  if (!passedKnown_ && cond_ != kCondAl) {
    if (isMemoryKind(e.kind)) passed = n > 0;
    else if (e.writesPc) passed = nextPc != fall;
  }

  // Results go straight into the register times; a failed instruction's are there after one
  // cycle, except a load's (unchanged) and a divide's (3).
  const bool failed = !passed && e.kind != Kind::Div && !e.memory;
  nCpWrites_ = 0;
  const uint8_t mulWidth = e.kind == Kind::Mul ? (e.mul64 ? 64 : 32) : 0;
  auto core = [&](uint8_t r, unsigned lat, int baseAdj = kAdjVeryEarly) {
    if (r >= 15) return;
    if (failed) lat = 1;
    regs_.core(r, t + lat, baseAdj);
    mulWidth_[r] = mulWidth;
    if (cpActive_ && nCpWrites_ < 40)
      cpWrites_[nCpWrites_++] = {r, false, static_cast<int8_t>(baseAdj), static_cast<uint8_t>(lat), 0, 0};
  };
  auto fp = [&](uint8_t r, unsigned e1, unsigned v, unsigned a) {
    if (failed) e1 = v = a = 1;
    regs_.fp(r, t + e1, t + v, t + a);
    fpDone_ = std::max(fpDone_, t + static_cast<int64_t>(e1) - 1);
    if (cpActive_ && nCpWrites_ < 40)
      cpWrites_[nCpWrites_++] = {r, true, 0, static_cast<uint8_t>(e1), static_cast<uint8_t>(v), static_cast<uint8_t>(a)};
  };

  int64_t memStall = 0;
  StallCause memCause = StallCause::None;
  uint32_t lowest = ~0u;
  if (n) {
    memoryCost(acc, n, t, memStall, memCause);
    for (unsigned i = 0; i < n; ++i) lowest = std::min(lowest, acc[i].addr);
  } else {
    nRmw_ = 0;
  }
  const unsigned ms = static_cast<unsigned>(memStall);
  unsigned C = e.cycles;
  unsigned base = e.cycles;  // cycles without any misprediction
  bool flagsWritten = setsFlags_ && passed;

  switch (e.kind) {
    case Kind::Load: case Kind::Store: {
      C = base = singleLoadStore(e, passed && n, lowest, ms, core);
      if (e.writesPc) {
        if (e.returnLike) C = returnCost(e, passed, nextPc, base);
        else C = passed ? e.cycles : base;
      }
      break;
    }
    case Kind::LoadDual: case Kind::StoreDual: {  // E Tables 14-15, 14-16
      bool aligned = !(passed && n) || (lowest & 7u) == 0;
      unsigned three = e.threeCycleAddr ? 2 : 0;
      C = base = aligned ? 1 + three + (e.writeback ? 1 : 0) : 2 + three;
      unsigned data = 0;  // Rt, then Rt2: the second word comes a cycle later when split
      for (unsigned i = 0; i < e.ndst; ++i) {
        const Dst& d = e.dst[i];
        if (e.writeback && d.reg == e.base) core(d.reg, 2 + three);
        else if (e.kind == Kind::StoreDual) core(d.reg, kLoadLatency);  // STREXD status
        else core(d.reg, kLoadLatency + three + (!aligned && data++ == 1 ? 1 : 0) + ms);
      }
      break;
    }
    case Kind::LoadMulti: case Kind::StoreMulti: {
      unsigned u = (passed && n && (lowest & 4u)) ? 1 : 0;  // first word in the upper half
      unsigned mem = std::max(1u, (e.nregs + u + 1) / 2);
      C = base = mem;
      if (e.writeback) core(e.base, mem);
      if (e.kind == Kind::LoadMulti) {
        unsigned j = 0;
        for (unsigned r = 0; r < 16; ++r) {
          if (!(e.coreList & (1u << r))) continue;
          core(static_cast<uint8_t>(r), (j + u) / 2 + 2 + ms);
          ++j;
        }
        if (e.writesPc) {
          if (e.exceptionReturn) C = passed ? mem + kLdmPcWrongExtra : mem;
          else C = returnCost(e, passed, nextPc, mem);
        }
      }
      break;
    }
    case Kind::Swap:
      for (unsigned i = 0; i < e.ndst; ++i) core(e.dst[i].reg, kSwpLatency + ms);
      break;
    case Kind::FpLoad: case Kind::FpStore:
      for (unsigned i = 0; i < e.ndst; ++i) {
        const Dst& d = e.dst[i];
        fp(d.reg, d.lat + ms, d.latVmov + ms, d.latAcc + ms);
      }
      break;
    case Kind::FpLoadMulti: case Kind::FpStoreMulti: {
      unsigned mem = std::max(1u, (e.nregs + 1u) / 2);  // 64 bits per cycle (ref U25)
      C = base = mem;
      if (e.writeback) core(e.base, mem);
      if (e.kind == Kind::FpLoadMulti)
        for (unsigned i = 0; i < e.nregs && e.listFirst + i < kRegs; ++i) {
          unsigned k = i / 2 + 1;
          fp(static_cast<uint8_t>(e.listFirst + i), k + 2 + ms, k + 1 + ms, k + 1 + ms);
        }
      break;
    }
    case Kind::Branch:
      base = 1;
      C = directBranch(e, nextPc, core);
      break;
    case Kind::BranchReg:
      base = 1;
      C = e.returnLike ? returnCost(e, passed, nextPc, 1) : (passed ? kIndirectMispredict : 1);
      break;
    case Kind::CallReg:
      base = 1;
      C = passed ? kIndirectMispredict : 1;
      if (passed && kBlxRegPushesReturnStack) predictor_.push(fall);
      if (passed) core(14, kAluLatency);
      break;
    case Kind::Div:
      if (passed) {
        core(e.dst[0].reg, divLatency_);
        divFree_ = t + divLatency_;
      } else {
        core(e.dst[0].reg, kDivFailedLatency);
      }
      break;
    case Kind::It:
      if (e.itMask & 0xFu) itState_ = e.itMask;
      break;
    default:  // everything with fixed latencies from the decoder
      if (e.writesPc) {  // TBB/TBH and data processing into the PC: not predicted
        base = 1;
        if (!passed) C = 1;
      }
      for (unsigned i = 0; i < e.ndst; ++i) {
        const Dst& d = e.dst[i];
        if (d.reg >= kS0) fp(d.reg, d.lat, d.latVmov, d.latAcc);
        else core(d.reg, d.lat);
      }
      break;
  }
  if (C > base) ++stats_.mispredicts;  // mispredicted, or a flow change nothing predicts

  C += ms;

  unsigned bubble = 0;
  if (divBubble_ > t && divBubble_ < t + C) bubble = 1;  // the divider steals an issue slot
  C += bubble;
  if (e.kind == Kind::Div && passed) divBubble_ = t + divLatency_ - 1;

  if (flagsWritten) writeFlags(e, t, C);
  settle(t, C, memStall, C - ms - bubble > base ? C - ms - bubble - base : 0, bubble, memCause);
  if (cpActive_ || !tracked_.empty()) cpEnd(e, acc, n, nextPc);
  if (divBubble_ < frontier_ && !(e.kind == Kind::Div && passed)) divBubble_ = kNever;

  closeInstruction(e, t, C, nextPc);
}

const InstrTiming& R4fModel::last() const {
  if (lastValid_) return last_;
  const Last& r = raw_;
  StallCause cause = r.issueCause;  // the biggest contribution names the cause
  int64_t best = r.issueStall;
  if (r.memStall > best) best = r.memStall, cause = r.memCause;
  if (r.penalty > best) best = r.penalty, cause = StallCause::Mispredict;
  if (r.bubble > best) cause = StallCause::Structural;
  int64_t stall = std::min<int64_t>(r.added, r.issueStall + r.memStall + r.penalty + r.bubble);
  last_.issue = static_cast<uint64_t>(r.issue);
  last_.cycles = static_cast<uint32_t>(r.added);
  last_.stall = static_cast<uint32_t>(std::max<int64_t>(stall, 0));
  last_.cause = last_.stall ? cause : StallCause::None;
  last_.reg = last_.cause == StallCause::Interlock || last_.cause == StallCause::Flags ? r.reg : kNoReg;
  last_.dual = r.dual;
  lastValid_ = true;
  return last_;
}

void R4fModel::exception(uint32_t vector) {
  int64_t t = cur_ ? issue_ : frontier_;
  cur_ = nullptr;
  int64_t finish = std::max(frontier_, t + static_cast<int64_t>(kExceptionEntryCycles));
  int64_t added = finish - frontier_;
  raw_ = {t, added, added ? added - 1 : 0, 0, 0, 0, StallCause::Exception, StallCause::None, kNoReg, false};
  lastValid_ = false;
  frontier_ = now_ = finish;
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
  tracked_.push_back({entry & ~1u, result});
}

void R4fModel::cpBegin(const Fetch& f, const CpuView& cpu, const Entry& e) {
  if (!cpActive_) {
    for (const Tracked& tr : tracked_) {
      if (tr.entry != f.pc) continue;
      cpActive_ = true;
      cpResult_ = tr.result;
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
  int64_t s = kNever;
  for (unsigned i = 0; i < e.nsrc; ++i) s = std::max(s, cp_.ready(e.src[i]));
  if (e.kind == Kind::StoreMulti)
    for (unsigned r = 0; r < 15; ++r)
      if (e.coreList & (1u << r)) s = std::max(s, cp_.t[r] + kAdjLate);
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
  bool tainted = s > kNever / 2;  // on a chain from the argument at all
  for (unsigned i = 0; i < nCpWrites_; ++i) {
    const Write& w = cpWrites_[i];
    if (!tainted) cp_.fp(w.reg, kNever, kNever, kNever);
    if (!tainted && w.reg < 16) cp_.t[kSlotBase + w.reg] = kNever;
    if (!tainted) continue;
    if (w.fp) cp_.fp(w.reg, s + w.lat, s + w.latVmov, s + w.latAcc);
    else cp_.core(w.reg, s + w.lat, w.baseAdj);
  }
  if (setsFlags_) cp_.t[kRegFlags] = tainted ? s + kFlagsLatency : kNever;
  if (tainted && store) {
    cpStoreMax_ = std::max(cpStoreMax_, s + 1);
    for (unsigned i = 0; i < n; ++i) {
      if (!acc[i].write) continue;
      taint_[nTaint_ % 16] = {acc[i].addr >> 2, s + 1};
      nTaint_ = nTaint_ < 16 ? nTaint_ + 1 : 16;
    }
  }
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
