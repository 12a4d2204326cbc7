#pragma once
// The r4f model for many calls that all start from one saved state (the sweep's cold calls), with
// its decisions replayed where a call feeds it what an earlier one did.
//
// The model is deterministic: from one state, the same calls (begin with the same fetch and the
// same answers to the registers it reads, end with the same accesses and next address) leave it
// in the same state with the same clock. So the calls from the saved state form a tree of such
// inputs, and a node holds the clock after its begin(). A call that walks along the tree reads the
// clock from it and runs no model; where its inputs leave the tree (the first new input), the
// model is put back to the saved state, fed the inputs of the path so far (the registers it reads
// answered from the tree), and goes on live from there, growing the tree. Every clock is then the
// model's own: nothing is guessed. The inputs are compared in full (addresses, register values),
// not hashed.
//
// Anything else (an exception, time skipped, flash wait states, last(), a state saved or another
// state restored) first brings the model up to date and then goes to it directly; the rest of that
// call is not recorded.
#include <cstdint>
#include <memory>
#include <vector>

#include "timing/r4f/r4f_model.hpp"

namespace rm46::timing::r4f {

class ReplayModel final : public TimingModel {
 public:
  // root: the state calls start from, as saved by inner; restoreState(root) starts a call at the
  // tree's root. maxNodes bounds the tree; when it is full the next call from root starts anew.
  ReplayModel(std::unique_ptr<R4fModel> inner, const TimingModel& root, size_t maxNodes = size_t{1} << 19);

  std::string_view name() const override { return inner_->name(); }
  void begin(const Fetch& f, const CpuView& cpu) override;
  void end(const MemAccess* acc, unsigned n, uint32_t nextPc) override;
  void exception(uint32_t vector) override;
  uint64_t now() const override;
  void advance(uint64_t cycles) override;
  void setFlashWaitStates(unsigned rwait) override;
  void setFlashReadControl(uint32_t frdcntl) override;
  const InstrTiming& last() const override;
  std::unique_ptr<TimingModel> saveState() const override;
  void restoreState(const TimingModel& saved) override;

  // For benchmarks and tests: instructions whose clock came from the tree, and the model's.
  struct Counts {
    uint64_t replayed = 0, modelled = 0, fallbacks = 0, resets = 0;
    size_t nodes = 0;
  };
  Counts counts() const {
    Counts c = counts_;
    c.nodes = nodes_.size();
    return c;
  }

 private:
  static constexpr uint32_t kNone = ~0u;
  // One begin() and the end() before it (if any), and the clock after the begin(): what replay
  // compares and reads, in 32 bytes (two to a cache line); the rest in Links, beside it
  // (links_[i] for nodes_[i]).
  struct alignas(32) Node {
    // What is compared first, packed: the fetch (keyOf), and the end's kind (metaOf), with
    // kHasQueries when the model read registers in the begin().
    uint64_t key = 0;
    uint32_t meta = 0;
    uint32_t endNext = 0;
    uint32_t child = kNone;
    uint32_t accAt = 0;  // the end's accesses, packed (packOf), in accPool_
    uint64_t now = 0;
    bool hasEnd() const { return meta & kHasEnd; }
    unsigned nacc() const { return meta >> 24; }
    Fetch fetch() const { return Fetch{uint32_t(key), uint32_t(key >> 32), uint8_t(meta), ((meta >> 8) & 1) != 0}; }
  };
  static_assert(sizeof(Node) == 32);
  struct Links {
    uint32_t parent = kNone, sibling = kNone;
    uint32_t queryAt = 0;
    uint8_t nquery = 0;
  };
  static uint64_t keyOf(const Fetch& f) { return f.pc | uint64_t(f.raw) << 32; }
  // meta: size, Thumb state, whether an end() came before (kHasEnd), and its number of accesses
  static constexpr uint32_t kHasEnd = 1u << 16, kHasQueries = 1u << 17;
  uint32_t metaOf(const Fetch& f) const { return f.size | uint32_t(f.thumb) << 8 | pendingMeta_; }
  // An access as one word: address, size and direction compared at once.
  static uint64_t packOf(const MemAccess& a) { return a.addr | uint64_t(a.size) << 32 | uint64_t(a.write) << 40; }
  static MemAccess unpack(uint64_t w) { return MemAccess{uint32_t(w), uint8_t(w >> 32), ((w >> 40) & 1) != 0}; }
  // A register the model read in begin(), and what it was.
  struct Query {
    uint8_t kind;  // 0..15 r0..r15, kCpsr, kFpscr
    uint32_t value;
  };
  static constexpr uint8_t kCpsr = 16, kFpscr = 17;
  class RecordingView;
  class AnsweringView;

  bool matches(const Node& c, uint64_t key, uint32_t meta, const CpuView& cpu) const;
  void goLive() const;  // the model up to the tree's position; const for now() and last()
  void liveBegin(const Fetch& f, const CpuView& cpu);
  [[gnu::noinline]] void endElse(const MemAccess* acc, unsigned n, uint32_t nextPc);
  [[gnu::noinline]] void beginElse(const Fetch& f, const CpuView& cpu);
  [[gnu::noinline]] uint64_t nowElse() const;
  [[gnu::noinline]] bool sameQueries(const Node& c, const CpuView& cpu) const;
  void stopRecording() { recording_ = false; }
  void holdEnd(const MemAccess* acc, unsigned n, uint32_t nextPc);  // keeps an end() for the next node
  void take(uint32_t c);  // replay moves on to child c

  std::unique_ptr<R4fModel> inner_;
  const TimingModel* root_;
  size_t maxNodes_;
  std::vector<Node> nodes_;  // [0]: the root
  std::vector<Links> links_;
  std::vector<uint64_t> accPool_;
  std::vector<Query> queryPool_;
  mutable uint32_t at_ = 0;  // the node of the last begin()
  uint64_t replayNow_ = 0;   // its clock
  mutable bool live_ = true;
  bool recording_ = false;
  // The end() since the last begin() (its part of a node's meta; 0: none), in replay compared
  // with the next node's.
  uint32_t pendingMeta_ = 0;
  uint32_t pendingNext_ = 0;
  static constexpr unsigned kMaxAccesses = 64;
  uint64_t pendingAcc_[kMaxAccesses];  // packed
  std::vector<Query> queries_;  // of the live begin() under way
  mutable Counts counts_;
};

// --- The per-instruction path, inline for the simulator's hook.

// The common cases inline, the rest out of line (replay.cpp), so that the hook stays small.
[[gnu::always_inline]] inline void ReplayModel::end(const MemAccess* acc, unsigned n, uint32_t nextPc) {
  if (live_ || pendingMeta_ || n > kMaxAccesses) [[unlikely]] {
    endElse(acc, n, nextPc);
    return;
  }
  holdEnd(acc, n, nextPc);
}

[[gnu::always_inline]] inline void ReplayModel::holdEnd(const MemAccess* acc, unsigned n, uint32_t nextPc) {
  pendingMeta_ = kHasEnd | n << 24;
  pendingNext_ = nextPc;
  for (unsigned i = 0; i < n; ++i) pendingAcc_[i] = packOf(acc[i]);
}

[[gnu::always_inline]] inline void ReplayModel::take(uint32_t c) {
  at_ = c;
  const Node& n = nodes_[c];
  // The node the next call of begin() looks at first: in a large tree not in the cache yet.
  if (n.child != kNone) __builtin_prefetch(&nodes_[n.child]);
  replayNow_ = n.now;
  pendingMeta_ = 0;
  ++counts_.replayed;
}

[[gnu::always_inline]] inline bool ReplayModel::matches(const Node& c, uint64_t key, uint32_t meta,
                                                         const CpuView& cpu) const {
  if (c.key != key || (c.meta & ~kHasQueries) != meta) return false;
  if (pendingMeta_) {
    if (c.endNext != pendingNext_) return false;
    const uint64_t* a = accPool_.data() + c.accAt;
    for (unsigned i = 0, n = pendingMeta_ >> 24; i < n; ++i)
      if (a[i] != pendingAcc_[i]) return false;
  }
  if (c.meta & kHasQueries) [[unlikely]]
    return sameQueries(c, cpu);
  return true;
}

[[gnu::always_inline]] inline void ReplayModel::begin(const Fetch& f, const CpuView& cpu) {
  if (!live_) [[likely]] {
    // The child this call took last is first.
    const uint32_t c = nodes_[at_].child;
    if (c != kNone) [[likely]] {
      if (matches(nodes_[c], keyOf(f), metaOf(f), cpu)) [[likely]] {
        take(c);
        return;
      }
    }
  }
  beginElse(f, cpu);
}

[[gnu::always_inline]] inline uint64_t ReplayModel::now() const {
  if (live_ || pendingMeta_) [[unlikely]]
    return nowElse();
  return replayNow_;
}

}  // namespace rm46::timing::r4f
