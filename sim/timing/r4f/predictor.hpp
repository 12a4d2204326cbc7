#pragma once
// Program-flow prediction of the Cortex-R4F: global-history table of 2-bit counters, a loop
// predictor for short loops, and the 4-entry return stack (E §5.2, G §5.3; the index hash and the
// loop predictor's slots and learning are defaults, docs/timing-model.md §3.6).
#include <cstdint>

#include "timing/r4f/params.hpp"

namespace rm46::timing::r4f {

class Predictor {
 public:
  explicit Predictor(const Params& p = Params{});

  // Direction for a branch the dynamic predictor handles; a loop candidate is a conditional
  // backward direct branch.
  bool predictTaken(uint32_t pc, bool loopCandidate) const;
  void update(uint32_t pc, bool taken, bool loopCandidate);

  void push(uint32_t returnAddr);
  uint32_t pop();

 private:
  struct Loop {
    uint32_t pc = 0;
    uint8_t iter = 0;   // taken executions in the current run
    uint8_t trip = 0;   // taken executions per complete run, as learned
    uint8_t runs = 0;   // consecutive complete runs with that count
    bool valid = false;
    bool overflow = false;  // current run longer than the predictor counts
  };
  unsigned index(uint32_t pc) const;
  int loopSlot(uint32_t pc) const;  // -1 when the branch has no slot

  // The sizes and rules of the parameters, copied: the predictor is part of the model's saved state.
  uint32_t historyMask_, indexMask_;
  unsigned loopEntries_, loopMax_, runsToLearn_, stackEntries_;
  uint8_t counters_[kMaxHistoryEntries];
  uint32_t history_ = 0;
  Loop loops_[kMaxLoopEntries];
  uint32_t stack_[kMaxReturnStackEntries] = {};
  unsigned top_ = 0;
};

// Inline: the model asks for every branch.
inline unsigned Predictor::index(uint32_t pc) const {
  uint32_t h = history_ & historyMask_;
  return (h ^ (pc >> 2)) & indexMask_;
}

inline int Predictor::loopSlot(uint32_t pc) const {
  unsigned i = (pc >> 1) % loopEntries_;  // direct-mapped: one place per branch
  return loops_[i].valid && loops_[i].pc == pc ? static_cast<int>(i) : -1;
}

inline bool Predictor::predictTaken(uint32_t pc, bool loopCandidate) const {
  if (loopCandidate) {
    if (int i = loopSlot(pc); i >= 0) {
      const Loop& l = loops_[i];
      if (l.runs >= runsToLearn_ && !l.overflow) return l.iter < l.trip;
    }
  }
  return counters_[index(pc)] >= 2;
}

inline void Predictor::update(uint32_t pc, bool taken, bool loopCandidate) {
  uint8_t& c = counters_[index(pc)];
  if (taken && c < 3) ++c;
  if (!taken && c > 0) --c;
  history_ = (history_ << 1) | (taken ? 1u : 0u);

  if (!loopCandidate) return;
  int slot = loopSlot(pc);
  Loop* l = slot >= 0 ? &loops_[slot] : nullptr;
  if (!l) {  // a new loop branch takes its slot over
    l = &loops_[(pc >> 1) % loopEntries_];
    *l = Loop{};
    l->pc = pc;
    l->valid = true;
  }
  if (taken) {
    // A run of more than kLoopMaxIterations iterations (taken + exit) is never learned.
    if (l->iter + 2u > loopMax_) l->overflow = true;
    else ++l->iter;
    return;
  }
  if (l->overflow) {
    l->runs = 0;
  } else if (l->runs > 0 && l->iter == l->trip) {
    if (l->runs < 255) ++l->runs;
  } else {
    l->trip = l->iter;
    l->runs = 1;
  }
  l->iter = 0;
  l->overflow = false;
}

inline void Predictor::push(uint32_t returnAddr) {
  stack_[top_] = returnAddr;
  top_ = (top_ + 1) % stackEntries_;
}

inline uint32_t Predictor::pop() {
  top_ = (top_ + stackEntries_ - 1) % stackEntries_;
  return stack_[top_];
}

}  // namespace rm46::timing::r4f
