#pragma once
// Cycle-approximate timing of the Cortex-R4F: an in-order, dual-issue pipeline with result
// latencies and Normal/Early/Very Early/Late source timing, multiplier and divider, load/store
// timing by addressing mode and alignment, program-flow prediction, VFP timing, and the RM46
// memory system (BTCM RAM without wait states, ATCM flash with the programmed wait states).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "memory_map.hpp"
#include "timing/model.hpp"
#include "timing/r4f/decode.hpp"
#include "timing/r4f/predictor.hpp"

namespace rm46::timing::r4f {

inline constexpr int64_t kNever = INT64_MIN / 4;  // available since ever; in a critical path: untainted

// When each register can be read, per kind of consumer (slots kSlot* of decode.hpp).
struct RegTimes {
  int64_t t[kSlots];
  void fill(int64_t v);
  int64_t ready(const Src& s) const { return t[s.slot] + s.adj; }
  void core(unsigned r, int64_t v, int baseAdj) {
    t[r] = v;
    t[kSlotBase + r] = v + baseAdj;
  }
  void fp(unsigned r, int64_t early, int64_t vmov, int64_t acc) {
    t[r] = early;
    t[kSlotVmov + r] = vmov;
    t[kSlotAcc + r] = acc;
  }
};

// One call of a function whose critical path is tracked (see trackCriticalPath).
struct CriticalPath {
  uint32_t entry = 0;
  uint64_t start = 0;         // issue cycle of its first instruction
  uint64_t cycles = 0;        // first issue to the cycle after its return, as scheduled
  uint64_t bound = 0;         // longest dependency chain from the argument to the result
  uint64_t instructions = 0;
  bool dependsOnArgument = false;  // false: the result never depended on s0 at entry
};

// Everything the model's results depend on but the decode cache: saveState() and restoreState()
// copy it as one, so a member added here is carried by them without more ado.
struct R4fState {
  struct Stats {
    uint64_t instructions = 0, decodes = 0, cpsrReads = 0, dualIssued = 0, mispredicts = 0;
    uint64_t skippedInIt = 0;  // condition-failed IT-block instructions the emulator did not report
  };
  Predictor predictor_;
  RegTimes regs_;
  int64_t flagsCond_, flagsCondMul_, flagsWaw_;
  int64_t frontier_ = 0, now_ = 0;

  // The instruction between begin() and end().
  Entry* cur_ = nullptr;  // into the model's own decode cache: not carried over
  int64_t issue_ = 0, issueStall_ = 0;
  StallCause issueCause_ = StallCause::None;
  uint8_t issueReg_ = kNoReg;
  uint8_t cond_ = kCondAl;
  bool passedKnown_ = false, passed_ = true, setsFlags_ = false, dual_ = false, itSkip_ = false;
  int64_t frontierBase_ = 0;  // the clock when the instruction began
  unsigned divLatency_ = 0;

  // The instruction before, for dual issue and for telling sequential flow from a jump.
  struct Prev {
    uint16_t pair = 0, rule = 0;
    uint64_t dstMask = 0;
    int64_t issue = 0;
    unsigned cycles = 1;
    bool lead = false;
    bool thumb = false;
  } prev_;
  bool haveSeq_ = false, jumped_ = true;
  uint32_t seqPc_ = 0;

  int64_t divFree_, divBubble_, fpDone_;
  uint8_t mulWidth_[16] = {};  // 32 or 64 when a multiply of that width wrote the register last
  uint8_t itState_ = 0;
  bool dualIssue_ = true;  // the parameters' kDualIssueDefault, set by the model

  // Instruction fetch from flash: the line being delivered and when it is there.
  bool fetchValid_ = false;
  uint32_t fetchLine_ = 0, recordFrom_ = 0;
  int64_t lineReady_ = 0;
  unsigned linesSinceRedirect_ = 0;
  int64_t lineIssue_[8] = {};
  int64_t portFrom_, portUntil_;  // last data access to flash holding the ATCM port
  unsigned flashAccess_ = 1, flashSeq_ = 1;

  uint32_t rmwWords_[4] = {};  // 64-bit BTCM words the previous instruction wrote in part
  unsigned nRmw_ = 0;

  // What last() reports, kept raw; last() composes it only when asked (traces, profiles).
  struct Last {
    int64_t issue = 0, added = 0, issueStall = 0, memStall = 0, penalty = 0, bubble = 0;
    StallCause issueCause = StallCause::None, memCause = StallCause::None;
    uint8_t reg = kNoReg;
    bool dual = false;
  } raw_;
  Stats stats_;
};

// The 64-bit BTCM words a run of stores leaves written in part (read back, they stall), as the
// stores come: the model's rule, which the block memo follows too.
struct PartialWords {
  uint32_t words[4];
  unsigned n = 0;
  uint32_t line = ~0u;
  unsigned bytes = 0;
  void store(uint32_t addr, unsigned size) {
    if ((addr >> 3) != line) {
      close();
      line = addr >> 3;
      bytes = 0;
    }
    bytes += size;
    if (((addr + size - 1) >> 3) != line) bytes = 0;  // crosses: both halves partial
  }
  void close() {
    if (line != ~0u && bytes < 8 && n < 4) words[n++] = line;
    line = ~0u;
  }
};

// The rest of the model: the decoder and its cache (checked against the instruction bits at every
// use, so whichever entries it holds give the same timing), what last() composed, and critical
// paths. Not part of a saved state.
enum class CpResult : uint8_t { S0, Stores };
struct R4fScratch {
  explicit R4fScratch(const Params& p) : p_(p), decoder_(p) {}
  // A result of the instruction in end(), kept for the critical path.
  struct Write {
    uint8_t reg;
    bool fp;
    int8_t baseAdj;
    uint8_t lat, latVmov, latAcc;
  };
  Params p_;  // first: the decoder is made from it
  Decoder decoder_;
  std::unique_ptr<Entry[]> cache_;  // direct-mapped by address
  // What last() reports, composed from raw_ when asked.
  mutable InstrTiming last_;
  mutable bool lastValid_ = false;

  // Critical-path tracking.
  struct Tracked {
    uint32_t entry;
    CpResult result;
  };
  std::vector<Tracked> tracked_;
  std::vector<CriticalPath> paths_;
  bool cpActive_ = false;
  Write cpWrites_[40];
  unsigned nCpWrites_ = 0;
  CpResult cpResult_ = CpResult::S0;
  uint32_t cpReturn_ = 0;
  int64_t cpStart_ = 0, cpEntryIssue_ = 0, cpStoreMax_ = 0;
  RegTimes cp_;
  unsigned nTaint_ = 0;
  struct Taint {
    uint32_t word;
    int64_t time;
  } taint_[16] = {};  // last: no tail padding (state.cpp)
};

// The model keeps every member in R4fState or R4fScratch (state.cpp checks it has none of its own).
class R4fModel final : public TimingModel, private R4fState, private R4fScratch {
  friend class BodyMemo;  // timing by block (block_memo.hpp): reads and sets the state as one

 public:
  static constexpr unsigned kCacheEntries = 1u << 15;
  explicit R4fModel(const Params& p = Params{});
  const Params& params() const { return p_; }
  ~R4fModel() override;

  std::string_view name() const override { return "r4f"; }
  void begin(const Fetch& f, const CpuView& cpu) override;
  void end(const MemAccess* acc, unsigned n, uint32_t nextPc) override;
  void exception(uint32_t vector) override;
  uint64_t now() const override { return static_cast<uint64_t>(now_); }
  void advance(uint64_t cycles) override;
  void setFlashWaitStates(unsigned rwait) override;
  void setFlashReadControl(uint32_t frdcntl) override;
  const InstrTiming& last() const override;
  // R4fState as a copy (state.cpp): not the decoder, the decode cache or critical paths.
  std::unique_ptr<TimingModel> saveState() const override;
  void restoreState(const TimingModel& saved) override;

  // The Auxiliary Control Register can turn dual issue off; the simulator does not model it, so
  // this is for experiments and for the manual's single-issue interlock examples.
  void setDualIssue(bool on) { dualIssue_ = on; }

  // Critical-path bound: at every entry to `entry` (a float function taking its argument in s0)
  // follow the dependency chains that start at s0 until the function returns, with the same
  // latencies as the schedule but no issue limits. The result is s0 at the return, or the data of
  // the stores it makes.
  using Result = CpResult;
  void trackCriticalPath(uint32_t entry, Result result);
  const std::vector<CriticalPath>& criticalPaths() const { return paths_; }

  bool inItBlock() const { return itState_ != 0; }

  using Stats = R4fState::Stats;
  const Stats& stats() const { return stats_; }

 private:
  Entry& lookup(const Fetch& f) {
    Entry& e = cache_[(f.pc >> 1) & (kCacheEntries - 1)];
    if (e.pc != f.pc || e.raw != f.raw || e.tag != tagOf(f.thumb, f.size)) decode(f, e);
    return e;
  }
  void decode(const Fetch& f, Entry& e);
  // The latest of the sources an instruction waits for, and the first source that late.
  struct Need {
    int64_t ready = kNever;
    StallCause why = StallCause::None;
    uint8_t reg = kNoReg;
    void need(int64_t r, StallCause c, uint8_t rg) {
      if (r > ready) {
        ready = r;
        why = c;
        reg = rg;
      }
    }
  };
  [[gnu::noinline]] void needSpecial(const Entry& e, Need& nd) const;
  [[gnu::noinline]] bool stepIt(const Fetch& f, const CpuView& cpu, const Entry& e);
  [[gnu::noinline]] void endFull(const MemAccess* acc, unsigned n, uint32_t nextPc);
  // The instruction endFull() closes: its issue cycle, whether it passed, its memory accesses.
  struct Closing {
    int64_t t = 0;
    uint32_t nextPc = 0, lowest = ~0u;  // lowest: the lowest address accessed
    unsigned n = 0, ms = 0;             // accesses, their wait states
    bool passed = true, failed = false;
    uint8_t mulWidth = 0;               // 32 or 64 for a multiply's results
  };
  struct Cost {
    unsigned cycles, base;  // issue cycles; base: the same without any misprediction
  };
  // Parts of endFull(), defined beside it and folded into it: one out-of-line function as before.
  [[gnu::always_inline]] inline void writeCore(const Closing& c, uint8_t r, unsigned lat, int baseAdj);
  [[gnu::always_inline]] inline void writeCore(const Closing& c, uint8_t r, unsigned lat);  // a result's adjustment
  [[gnu::always_inline]] inline void writeFp(const Closing& c, uint8_t r, unsigned early, unsigned vmov,
                                             unsigned acc);
  [[gnu::always_inline]] inline Cost closeKind(const Entry& e, const Closing& c);
  [[gnu::always_inline]] inline Cost closeSingle(const Entry& e, const Closing& c);
  [[gnu::always_inline]] inline Cost closeDual(const Entry& e, const Closing& c);
  [[gnu::always_inline]] inline Cost closeMulti(const Entry& e, const Closing& c);
  [[gnu::always_inline]] inline Cost closeFpMulti(const Entry& e, const Closing& c);
  [[gnu::always_inline]] inline Cost closeIndirect(const Entry& e, const Closing& c);
  [[gnu::always_inline]] inline Cost closeFixed(const Entry& e, const Closing& c);
  void endSingle(const Entry& e, const MemAccess* acc, uint32_t nextPc);
  void endBranch(const Entry& e, uint32_t nextPc);

  // Issue cycles of a single load/store; its results through core(reg, latency, baseAdj).
  template <class Core>
  unsigned singleLoadStore(const Entry& e, bool accessed, uint32_t lowest, unsigned ms, Core&& core) {
    // memSize is 1, 2 or 4: a mask, not a division
    bool unaligned = accessed && (lowest & (e.memSize - 1u)) != 0 && (lowest >> 3) != ((lowest + e.memSize - 1) >> 3);
    unsigned extra = unaligned ? 1 : 0;
    unsigned three = e.threeCycleAddr ? 2 : 0;
    for (unsigned i = 0; i < e.ndst; ++i) {
      const Dst& d = e.dst[i];
      if (e.writeback && d.reg == e.base) core(d.reg, 1 + three + extra, 0);  // forwarded to the AGU
      else if (e.kind == Kind::Load) core(d.reg, d.lat + extra + ms, e.dataAdj);  // by the addressing
      else core(d.reg, d.lat, e.dataAdj);  // STREX status
    }
    return 1 + three + extra;
  }
  // Cycles of a direct branch, 1 when predicted right; a call's link register through core().
  template <class Core>
  unsigned directBranch(const Entry& e, uint32_t nextPc, Core&& core) {
    const uint32_t fall = e.pc + e.size;
    bool conditional = cond_ != kCondAl || e.regCond;
    bool taken = !conditional || (nextPc == e.target && e.target != fall);
    bool loop = conditional && e.target < e.pc;
    bool predicted = predictor_.predictTaken(e.pc, loop, e.loopIndex);
    predictor_.update(e.pc, taken, loop, e.loopIndex);
    if (e.call && taken) {
      predictor_.push(fall);
      core(14, e.linkLat, e.coreAdj);
    }
    return predicted == taken ? 1 : e.mispredict;
  }
  void writeFlags(const Entry& e, int64_t t, unsigned C) {
    if (e.kind == Kind::Mul) {
      flagsCond_ = t + C + e.mulFlags[0];
      flagsCondMul_ = t + C + e.mulFlags[1];
      flagsWaw_ = t + C + e.mulFlags[2];
    } else {
      flagsCond_ = flagsCondMul_ = t + e.flagsLat;
      flagsWaw_ = kNever;
    }
  }
  // The clock and what last() reports, for an instruction issued at t taking C cycles.
  void settle(int64_t t, unsigned C, int64_t memStall, int64_t penalty, unsigned bubble, StallCause memCause) {
    int64_t finish = std::max(frontier_, t + static_cast<int64_t>(C));
    // added counts the slots of skipped IT instructions too
    raw_ = {t, finish - frontierBase_, issueStall_, memStall, penalty, bubble, issueCause_, memCause, issueReg_, dual_};
    lastValid_ = false;
    frontier_ = now_ = finish;
  }
  int64_t fetchReady(const Fetch& f, const Entry& e);
  void nextLine(unsigned depth);
  // Pairing checks after the pair rules allow it (prev_.rule & e.pairAfter).
  bool canPair(const Entry& e, const Fetch& f) const {
    if (!dualIssue_ || !haveSeq_ || jumped_ || f.pc != seqPc_ || f.thumb != prev_.thumb) return false;
    uint64_t srcs = e.srcMask | (cond_ != kCondAl ? uint64_t{1} << kRegFlags : 0);
    return !(prev_.dstMask & srcs);
  }
  unsigned divideLatency(const Entry& e, const CpuView& cpu) const;
  unsigned returnCost(const Entry& e, bool passed, uint32_t nextPc, unsigned m);
  void memoryCost(const MemAccess* acc, unsigned n, int64_t t, int64_t& stall, StallCause& cause);
  [[gnu::noinline]] void memoryCostAll(const MemAccess* acc, unsigned n, int64_t t, int64_t& stall, StallCause& cause);
  void closeInstruction(const Entry& e, int64_t t, unsigned cycles, uint32_t nextPc);
  void cpBegin(const Fetch& f, const CpuView& cpu, const Entry& e);
  void cpEnd(const Entry& e, const MemAccess* acc, unsigned n, uint32_t nextPc);

};

// --- The per-instruction path, inline so that a caller holding an R4fModel (final) can inline it.

inline constexpr uint64_t kFlagsBit = 1ull << kRegFlags;

// When the line holding this instruction has arrived from flash. A jump restarts the fetch
// stream with a random access; sequential lines follow one access apart, but the PFU runs at most
// its FIFO depth ahead of issue, and waits while a data access holds the ATCM port.
inline int64_t R4fModel::fetchReady(const Fetch& f, const Entry& e) {
  uint32_t first = f.pc >> 3, last = (f.pc + f.size - 1) >> 3;
  bool sequential = haveSeq_ && f.thumb == prev_.thumb && ((!jumped_ && f.pc == seqPc_) || itSkip_);
  if (!sequential || !fetchValid_ || first < fetchLine_ || first > fetchLine_ + 2) {
    fetchValid_ = true;
    fetchLine_ = recordFrom_ = first;
    lineReady_ = frontier_ + flashAccess_ - 1;
    linesSinceRedirect_ = 0;
  } else {
    recordFrom_ = fetchLine_ + 1;
  }
  while (fetchLine_ < last) nextLine(e.fetchDepth);
  return lineReady_;
}

inline void R4fModel::nextLine(unsigned depth) {
  // The line ring holds 8: the ranges of kPfuFetchBuffers (4) and kIssueQueueInstrs (8) keep the depth within.
  int64_t s = lineReady_;
  ++fetchLine_;
  ++linesSinceRedirect_;
  if (linesSinceRedirect_ >= depth) s = std::max(s, lineIssue_[(fetchLine_ - depth) & 7]);
  if (s >= portFrom_ && s < portUntil_) s = portUntil_;
  lineReady_ = s + flashSeq_;
}

// Wait states of the data accesses: a single RAM read or peripheral access here, the rest in
// memoryCostAll().
inline void R4fModel::memoryCost(const MemAccess* acc, unsigned n, int64_t t, int64_t& stall, StallCause& cause) {
  if (n == 1) {  // the common case: one access
    const MemAccess& a = acc[0];
    MemKind k = classify(a.addr);
    stall = 0;
    cause = StallCause::None;
    if (k == MemKind::Ram) {  // what memoryCostAll() computes for one RAM access
      if (a.write) {
        // A store that fills less than its 64-bit word (or crosses into the next) leaves it to be
        // read back.
        bool crosses = (a.addr >> 3) != ((a.addr + a.size - 1) >> 3);
        rmwWords_[0] = a.addr >> 3;
        nRmw_ = (a.size < 8 || crosses) ? 1 : 0;
        return;
      }
      for (unsigned k2 = 0; k2 < nRmw_; ++k2)
        if (rmwWords_[k2] == (a.addr >> 3)) {
          stall = p_.kRamRmwStall;
          cause = p_.kRamRmwStall ? StallCause::Structural : StallCause::None;
        }
      nRmw_ = 0;
      return;
    }
    if (k == MemKind::Peripheral) {
      stall = a.write ? p_.kPeripheralStoreCycles - 1 : p_.kPeripheralLoadCycles - 1;
      cause = stall ? StallCause::Peripheral : StallCause::None;
      nRmw_ = 0;
      return;
    }
  }
  memoryCostAll(acc, n, t, stall, cause);
}

inline bool condPasses(unsigned cond, uint32_t cpsr) {
  bool n = (cpsr >> 31) & 1u, z = (cpsr >> 30) & 1u, c = (cpsr >> 29) & 1u, v = (cpsr >> 28) & 1u;
  switch (cond) {
    case 0: return z;
    case 1: return !z;
    case 2: return c;
    case 3: return !c;
    case 4: return n;
    case 5: return !n;
    case 6: return v;
    case 7: return !v;
    case 8: return c && !z;
    case 9: return !c || z;
    case 10: return n == v;
    case 11: return n != v;
    case 12: return !z && n == v;
    case 13: return z || n != v;
    default: return true;
  }
}

[[gnu::always_inline]] inline void R4fModel::begin(const Fetch& f, const CpuView& cpu) {
  if (cur_) end(nullptr, 0, f.pc);  // the instruction before never ended: close it here
  Entry& e = lookup(f);
  cur_ = &e;
  ++stats_.instructions;

  // IT block. The CPU emulator does not report the condition-failed instructions of a block, so
  // a short forward step inside one means they were skipped: find them from the flags and give
  // each its issue slot (the first one pairs with the IT instruction, docs/timing-model.md §2.2).
  frontierBase_ = frontier_;
  itSkip_ = false;
  cond_ = e.cond;
  bool inIt = false;
  if (itState_) inIt = stepIt(f, cpu, e);
  setsFlags_ = e.setsFlags && !(inIt && e.flagsOutsideItOnly);
  passedKnown_ = false;
  passed_ = true;
  if (cond_ != kCondAl && (e.condMatters || setsFlags_)) {
    passed_ = condPasses(cond_, cpu.cpsr());
    passedKnown_ = true;
    ++stats_.cpsrReads;
  }
  if (e.kind == Kind::Div) divLatency_ = passed_ ? divideLatency(e, cpu) : p_.kDivFailedLatency;

  // Earliest cycle the sources, flags and units allow.
  Need nd;
  for (unsigned i = 0; i < e.nsrc; ++i) nd.need(regs_.ready(e.src[i]), StallCause::Interlock, e.src[i].reg);
  // The flags alone (a conditional instruction, ADC/SBC) need no call; every other special source
  // has its own kSpec bit.
  if (e.special & ~kSpecFlags) needSpecial(e, nd);
  else if ((e.special | inIt) && (cond_ != kCondAl || e.readsFlags))
    nd.need(e.kind == Kind::Mul ? flagsCondMul_ : flagsCond_, StallCause::Flags, kRegFlags);
  if (setsFlags_ && flagsWaw_ > nd.ready && e.kind != Kind::Mul) nd.need(flagsWaw_, StallCause::Flags, kRegFlags);
  int64_t fetch = kNever;
  bool record = false;  // lines to mark with this issue cycle (none when the line was there)
  if (classify(f.pc) != MemKind::Flash) {
    fetchValid_ = false;
  } else if (fetchValid_ && !jumped_ && f.pc == seqPc_ && ((f.pc + f.size - 1) >> 3) == fetchLine_) {
    fetch = lineReady_;  // the line is already being delivered
    recordFrom_ = fetchLine_ + 1;
  } else {
    fetch = fetchReady(f, e);
    record = true;
  }

  dual_ = false;
  int64_t t = frontier_;
  if (prev_.lead && (e.pairAfter & prev_.rule) && canPair(e, f)) {
    int64_t pt = prev_.issue + prev_.cycles - 1;  // the last issue cycle of the first
    if (nd.ready <= pt && fetch <= pt && pt != divBubble_) {
      t = pt;
      dual_ = true;
      ++stats_.dualIssued;
    }
  }
  issueStall_ = 0;
  issueCause_ = StallCause::None;
  issueReg_ = kNoReg;
  if (!dual_) {
    if (nd.ready > t) {
      t = nd.ready;
      issueCause_ = nd.why;
      issueReg_ = nd.reg;
    }
    if (fetch > t) {
      t = fetch;
      issueCause_ = StallCause::FlashWait;
      issueReg_ = kNoReg;
    }
    if (t == divBubble_) {  // the divider writes its result in this issue slot
      ++t;
      if (issueCause_ == StallCause::None) issueCause_ = StallCause::Structural;
    }
    issueStall_ = t - frontier_;
  }
  issue_ = t;
  now_ = t;
  if (record) {
    for (uint32_t l = recordFrom_; l <= fetchLine_; ++l) lineIssue_[l & 7] = t;
    recordFrom_ = fetchLine_ + 1;
  }
  if (!tracked_.empty()) cpBegin(f, cpu, e);
}

// What the next instruction needs to know of this one: pairing, and whether flow went on in order.
inline void R4fModel::closeInstruction(const Entry& e, int64_t t, unsigned cycles, uint32_t nextPc) {
  prev_.pair = e.pair;
  prev_.rule = e.pairRule;
  prev_.dstMask = (e.dstMask & ~kFlagsBit) | (setsFlags_ ? kFlagsBit : 0);
  prev_.issue = t;
  prev_.cycles = cycles;
  prev_.lead = !dual_ && e.leads;
  prev_.thumb = e.thumb;
  haveSeq_ = true;
  seqPc_ = e.pc + e.size;
  jumped_ = nextPc != seqPc_;
}

// A single load or store (not to the PC), one access. As endFull(): a memory instruction's
// condition is known from whether it accessed memory, so passed_ holds.
inline void R4fModel::endSingle(const Entry& e, const MemAccess* acc, uint32_t nextPc) {
  cur_ = nullptr;
  const int64_t t = issue_;
  int64_t memStall = 0;
  StallCause memCause = StallCause::None;
  memoryCost(acc, 1, t, memStall, memCause);
  const unsigned ms = static_cast<unsigned>(memStall);
  auto core = [&](uint8_t r, unsigned lat, int baseAdj) {
    if (r >= 15) return;
    regs_.core(r, t + lat, baseAdj);
    mulWidth_[r] = 0;
  };
  unsigned C = singleLoadStore(e, passed_, acc[0].addr, ms, core) + ms;
  if (setsFlags_ && passed_) writeFlags(e, t, C);
  settle(t, C, memStall, 0, 0, memCause);
  closeInstruction(e, t, C, nextPc);
}

// A direct branch (B, BL, BLX #imm, CBZ/CBNZ).
inline void R4fModel::endBranch(const Entry& e, uint32_t nextPc) {
  cur_ = nullptr;
  const int64_t t = issue_;
  bool passed = passed_;
  if (!passedKnown_ && cond_ != kCondAl && e.writesPc) passed = nextPc != e.pc + e.size;
  const bool failed = !passed;
  nRmw_ = 0;
  auto core = [&](uint8_t r, unsigned lat, int baseAdj) {
    regs_.core(r, t + (failed ? 1 : lat), baseAdj);
    mulWidth_[r] = 0;
  };
  unsigned C = directBranch(e, nextPc, core);
  if (C > 1) ++stats_.mispredicts;
  if (setsFlags_ && passed) writeFlags(e, t, C);
  settle(t, C, 0, C - 1, 0, StallCause::None);
  closeInstruction(e, t, C, nextPc);
}

[[gnu::always_inline]] inline void R4fModel::end(const MemAccess* acc, unsigned n, uint32_t nextPc) {
  Entry* ep = cur_;
  if (!ep) return;  // nothing began
  Entry& e = *ep;
  // Without a critical path or a divide in flight, the commonest kinds have short paths of their
  // own; they compute what endFull() would.
  if (cpActive_ || divBubble_ != kNever) {
    endFull(acc, n, nextPc);
    return;
  }
  if (e.path == kPathSingle && n == 1) {
    endSingle(e, acc, nextPc);
    return;
  }
  if (e.path == kPathBranch && n == 0) {
    endBranch(e, nextPc);
    return;
  }
  if (!(e.fixed && n == 0)) {
    endFull(acc, n, nextPc);
    return;
  }
  // The common case: fixed latencies, no memory access, no flow change, no divider pending. A
  // failed condition of such an instruction is known from begin(); its results come after one cycle.
  cur_ = nullptr;
  const int64_t t = issue_;
  const bool passed = passed_;
  {
    const int64_t lat1 = t + 1;
    for (unsigned i = 0; i < e.ndst; ++i) {
      const Dst& d = e.dst[i];
      if (d.reg >= kS0) {
        if (passed) regs_.fp(d.reg, t + d.lat, t + d.latVmov, t + d.latAcc);
        else regs_.fp(d.reg, lat1, lat1, lat1);
        fpDone_ = std::max(fpDone_, (passed ? t + d.lat : lat1) - 1);
      } else {
        regs_.core(d.reg, passed ? t + d.lat : lat1, e.coreAdj);
        mulWidth_[d.reg] = 0;
      }
    }
    if (setsFlags_ && passed) {
      flagsCond_ = flagsCondMul_ = t + e.flagsLat;
      flagsWaw_ = kNever;
    }
    nRmw_ = 0;
    int64_t finish = std::max(frontier_, t + static_cast<int64_t>(e.cycles));
    raw_ = {t, finish - frontierBase_, issueStall_, 0, 0, 0, issueCause_, StallCause::None, issueReg_, dual_};
    lastValid_ = false;
    frontier_ = now_ = finish;
    closeInstruction(e, t, e.cycles, nextPc);
    return;
  }
}

}  // namespace rm46::timing::r4f
