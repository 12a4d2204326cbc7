#pragma once
// Program-flow prediction of the Cortex-R4F: global-history table of 2-bit counters, a loop
// predictor for short loops, and the 4-entry return stack (E §5.2, G §5.3; the index hash and the
// loop predictor's slots and learning are defaults, docs/timing-model.md §3.6).
#include <cstdint>

#include "timing/r4f/params.hpp"

namespace rm46::timing::r4f {

// The loop predictor slot of a branch: direct-mapped, one place per branch.
inline unsigned loopIndexOf(const Params& p, uint32_t pc) { return (pc >> 1) % p.kLoopEntries; }

class Predictor {
 public:
  Predictor() : Predictor(Params{}) {}
  explicit Predictor(const Params& p);

  // Direction for a branch the dynamic predictor handles; a loop candidate is a conditional
  // backward direct branch, in slot loopIndex (loopIndexOf its address, worked out at decode).
  bool predictTaken(uint32_t pc, bool loopCandidate, unsigned loopIndex) const;
  void update(uint32_t pc, bool taken, bool loopCandidate, unsigned loopIndex);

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
  bool holds(unsigned loopIndex, uint32_t pc) const { return loops_[loopIndex].valid && loops_[loopIndex].pc == pc; }

  // The sizes and rules of the parameters, copied: the predictor is part of the model's saved state.
  uint32_t historyMask_, indexMask_;
  unsigned loopMax_, runsToLearn_, stackEntries_;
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

inline bool Predictor::predictTaken(uint32_t pc, bool loopCandidate, unsigned loopIndex) const {
  if (loopCandidate && holds(loopIndex, pc)) {
    const Loop& l = loops_[loopIndex];
    if (l.runs >= runsToLearn_ && !l.overflow) return l.iter < l.trip;
  }
  return counters_[index(pc)] >= 2;
}

inline void Predictor::update(uint32_t pc, bool taken, bool loopCandidate, unsigned loopIndex) {
  uint8_t& c = counters_[index(pc)];
  if (taken && c < 3) ++c;
  if (!taken && c > 0) --c;
  history_ = (history_ << 1) | (taken ? 1u : 0u);

  if (!loopCandidate) return;
  Loop* l = &loops_[loopIndex];
  if (!holds(loopIndex, pc)) {  // a new loop branch takes its slot over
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

// The stack wraps round: the newest overwrites the oldest (top_ < stackEntries_ always).
inline void Predictor::push(uint32_t returnAddr) {
  stack_[top_] = returnAddr;
  if (++top_ == stackEntries_) top_ = 0;
}

inline uint32_t Predictor::pop() {
  top_ = (top_ ? top_ : stackEntries_) - 1;
  return stack_[top_];
}

}  // namespace rm46::timing::r4f
