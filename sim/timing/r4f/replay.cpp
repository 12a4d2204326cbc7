/*
 * Answers instruction timing from a tree of sequences already modelled from one saved root state,
 * and runs the wrapped model only for what the tree lacks. A node holds one begin(), the end()
 * that preceded it, the register values the model read and the clock that resulted. When a call
 * has no matching child, goLive() rebuilds the model's state by feeding it the path from the root,
 * and liveBegin() then grows the tree from there. restoreState() with the root goes back to the
 * top of the tree and turns replay and recording on again.
 */
#include "timing/r4f/replay.hpp"

#include <stdexcept>

namespace rm46::timing::r4f {

// Passes the registers the model reads through, and notes them.
class ReplayModel::RecordingView final : public CpuView {
 public:
  RecordingView(const CpuView& cpu, std::vector<Query>& log) : cpu_(cpu), log_(log) {}
  uint32_t reg(unsigned n) const override { return note(uint8_t(n & 15), cpu_.reg(n & 15)); }
  uint32_t cpsr() const override { return note(kCpsr, cpu_.cpsr()); }
  uint32_t fpscr() const override { return note(kFpscr, cpu_.fpscr()); }

 private:
  uint32_t note(uint8_t kind, uint32_t v) const {
    log_.push_back({kind, v});
    return v;
  }
  const CpuView& cpu_;
  std::vector<Query>& log_;
};

// Answers the model's reads from a node, in the order they were made.
class ReplayModel::AnsweringView final : public CpuView {
 public:
  AnsweringView(const Query* q, unsigned n) : q_(q), n_(n) {}
  uint32_t reg(unsigned n) const override { return answer(uint8_t(n & 15)); }
  uint32_t cpsr() const override { return answer(kCpsr); }
  uint32_t fpscr() const override { return answer(kFpscr); }
  // Too few reads count as a failure as much as a wrong one: both mean the model took another path
  // than when the node was recorded.
  bool allAsked() const { return !wrong_ && next_ == n_; }

 private:
  uint32_t answer(uint8_t kind) const {
    if (next_ >= n_ || q_[next_].kind != kind) {
      wrong_ = true;
      return 0;
    }
    return q_[next_++].value;
  }
  const Query* q_;
  unsigned n_;
  mutable unsigned next_ = 0;
  mutable bool wrong_ = false;
};

// Node 0 stands for the root state and has no instruction. Only a pointer to the root is kept, so
// it must outlive this object and stay unchanged.
ReplayModel::ReplayModel(std::unique_ptr<R4fModel> inner, const TimingModel& root, size_t maxNodes)
    : inner_(std::move(inner)), root_(&root), maxNodes_(maxNodes) {
  nodes_.emplace_back();
  links_.emplace_back();
  nodes_[0].now = root.now();
}

// Does nothing when already live. The position in the tree stays as it is, so recording can go on
// below the same node.
void ReplayModel::goLive() const {
  if (live_) return;
  ++counts_.fallbacks;
  inner_->restoreState(*root_);
  std::vector<uint32_t> path;
  // Collected from leaf to root, hence the reverse walk below.
  for (uint32_t n = at_; n != 0; n = links_[n].parent) path.push_back(n);
  MemAccess acc[kMaxAccesses];
  auto end = [&](const uint64_t* packed, unsigned n, uint32_t next) {
    for (unsigned i = 0; i < n; ++i) acc[i] = unpack(packed[i]);
    inner_->end(acc, n, next);
  };
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const Node& d = nodes_[*it];
    // A node's end() closes the instruction of its parent, so it has to reach the model before the
    // node's own begin().
    if (d.hasEnd()) end(accPool_.data() + d.accAt, d.nacc(), d.endNext);
    AnsweringView v(queryPool_.data() + links_[*it].queryAt, links_[*it].nquery);
    inner_->begin(d.fetch(), v);
    // Determinism is what the tree rests on: a model that does not repeat itself is a fault.
    if (!v.allAsked() || inner_->now() != d.now)
      throw std::logic_error("r4f replay: the model did not repeat the calls it was fed before");
  }
  // The latest end() has no node yet, as it is stored with the begin() that follows it.
  if (pendingMeta_) end(pendingAcc_, pendingMeta_ >> 24, pendingNext_);
  live_ = true;
}

// end() but in replay with nothing pending: live, or an end the tree does not take (two ends
// without a begin between, more accesses than a node keeps).
void ReplayModel::endElse(const MemAccess* acc, unsigned n, uint32_t nextPc) {
  // Taken before goLive(), which feeds an earlier pending end() to the model, so that this one
  // comes second.
  const bool odd = pendingMeta_ || n > kMaxAccesses;
  goLive();
  inner_->end(acc, n, nextPc);
  if (!recording_) return;
  if (odd) {
    stopRecording();
    return;
  }
  holdEnd(acc, n, nextPc);
}

// begin() but in replay along the first child: the other children (the one found moves to the
// front), or live.
void ReplayModel::beginElse(const Fetch& f, const CpuView& cpu) {
  if (!live_) {
    Node& at = nodes_[at_];
    const uint64_t key = keyOf(f);
    const uint32_t meta = metaOf(f);
    uint32_t prev = kNone;
    for (uint32_t c = at.child; c != kNone; prev = c, c = links_[c].sibling) {
      if (!matches(nodes_[c], key, meta, cpu)) continue;
      // With children A, B, C and a match on C, the order becomes C, A, B.
      if (prev != kNone) {
        links_[prev].sibling = links_[c].sibling;
        links_[c].sibling = at.child;
        at.child = c;
      }
      take(c);
      return;
    }
    goLive();
  }
  liveBegin(f, cpu);
}

uint64_t ReplayModel::nowElse() const {
  goLive();  // the clock after an end() is not in the tree
  return inner_->now();
}

// The model's reads are its only view of the CPU, so equal values here mean the same timing. c
// must be an element of nodes_, since its index comes from its address.
bool ReplayModel::sameQueries(const Node& c, const CpuView& cpu) const {
  const Links& l = links_[size_t(&c - nodes_.data())];
  const Query* q = queryPool_.data() + l.queryAt;
  for (unsigned i = 0; i < l.nquery; ++i) {
    uint32_t v = q[i].kind < 16 ? cpu.reg(q[i].kind) : q[i].kind == kCpsr ? cpu.cpsr() : cpu.fpscr();
    if (v != q[i].value) return false;
  }
  return true;
}

void ReplayModel::liveBegin(const Fetch& f, const CpuView& cpu) {
  ++counts_.modelled;
  if (!recording_) {
    inner_->begin(f, cpu);
    pendingMeta_ = 0;
    return;
  }
  queries_.clear();
  RecordingView v(cpu, queries_);
  inner_->begin(f, v);
  // Checked after the model has run, so timing goes on when the tree is full. The root counts too:
  // a limit of 4 leaves room for three instructions. 255 is the most that nquery can hold.
  if (nodes_.size() >= maxNodes_ || queries_.size() > 255) {
    stopRecording();
    pendingMeta_ = 0;
    return;
  }
  Node d;
  Links l;
  l.parent = at_;
  d.key = keyOf(f);
  d.meta = metaOf(f) | (queries_.empty() ? 0 : kHasQueries);
  if (pendingMeta_) {
    d.endNext = pendingNext_;
    d.accAt = uint32_t(accPool_.size());
    accPool_.insert(accPool_.end(), pendingAcc_, pendingAcc_ + (pendingMeta_ >> 24));
  }
  l.queryAt = uint32_t(queryPool_.size());
  l.nquery = uint8_t(queries_.size());
  queryPool_.insert(queryPool_.end(), queries_.begin(), queries_.end());
  d.now = inner_->now();
  l.sibling = nodes_[at_].child;
  const uint32_t id = uint32_t(nodes_.size());
  nodes_.push_back(d);
  links_.push_back(l);
  // Indexed afresh, because push_back may have moved the nodes.
  nodes_[l.parent].child = id;
  at_ = id;
  pendingMeta_ = 0;
}

// The tree has no node for an exception, nor for the clock and flash changes below, so recording
// ends at each of them. goLive() comes first, so that the path is replayed as it was before the
// change.
void ReplayModel::exception(uint32_t vector) {
  goLive();
  stopRecording();
  pendingMeta_ = 0;
  inner_->exception(vector);
}

void ReplayModel::advance(uint64_t cycles) {
  goLive();
  stopRecording();
  inner_->advance(cycles);
}

void ReplayModel::setFlashWaitStates(unsigned rwait) {
  goLive();
  stopRecording();
  inner_->setFlashWaitStates(rwait);
}

void ReplayModel::setFlashReadControl(uint32_t frdcntl) {
  goLive();
  stopRecording();
  inner_->setFlashReadControl(frdcntl);
}

const InstrTiming& ReplayModel::last() const {
  goLive();
  return inner_->last();
}

// Needs the real state but does not alter it, so recording may continue.
std::unique_ptr<TimingModel> ReplayModel::saveState() const {
  goLive();
  return inner_->saveState();
}

void ReplayModel::restoreState(const TimingModel& saved) {
  pendingMeta_ = 0;
  // The root is recognised by its address, not its contents: an equal copy of it runs live and
  // unrecorded.
  if (&saved != root_) {
    inner_->restoreState(saved);
    live_ = true;
    recording_ = false;
    return;
  }
  // A full tree is dropped only here, where no position below the root is in use any more.
  if (nodes_.size() >= maxNodes_) {
    nodes_.resize(1);
    links_.resize(1);
    nodes_[0].child = kNone;
    accPool_.clear();
    queryPool_.clear();
    ++counts_.resets;
  }
  at_ = 0;
  replayNow_ = nodes_[0].now;
  live_ = false;
  recording_ = true;
}

}  // namespace rm46::timing::r4f
