#include "timing/r4f/predictor.hpp"

namespace rm46::timing::r4f {

static_assert((kHistoryEntries & (kHistoryEntries - 1)) == 0, "history table size is a power of 2");

Predictor::Predictor() {
  for (uint8_t& c : counters_) c = kCounterInit;
}

unsigned Predictor::index(uint32_t pc) const {
  uint32_t h = history_ & ((1u << kHistoryBits) - 1);
  return (h ^ (pc >> 2)) & (kHistoryEntries - 1);
}

int Predictor::loopSlot(uint32_t pc) const {
  unsigned i = (pc >> 1) % kLoopEntries;  // direct-mapped: one place per branch
  return loops_[i].valid && loops_[i].pc == pc ? static_cast<int>(i) : -1;
}

bool Predictor::predictTaken(uint32_t pc, bool loopCandidate) const {
  if (loopCandidate) {
    if (int i = loopSlot(pc); i >= 0) {
      const Loop& l = loops_[i];
      if (l.runs >= kLoopRunsToLearn && !l.overflow) return l.iter < l.trip;
    }
  }
  return counters_[index(pc)] >= 2;
}

void Predictor::update(uint32_t pc, bool taken, bool loopCandidate) {
  uint8_t& c = counters_[index(pc)];
  if (taken && c < 3) ++c;
  if (!taken && c > 0) --c;
  history_ = (history_ << 1) | (taken ? 1u : 0u);

  if (!loopCandidate) return;
  int slot = loopSlot(pc);
  Loop* l = slot >= 0 ? &loops_[slot] : nullptr;
  if (!l) {  // a new loop branch takes its slot over
    l = &loops_[(pc >> 1) % kLoopEntries];
    *l = Loop{};
    l->pc = pc;
    l->valid = true;
  }
  if (taken) {
    // A run of more than kLoopMaxIterations iterations (taken + exit) is never learned.
    if (l->iter + 2u > kLoopMaxIterations) l->overflow = true;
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

void Predictor::push(uint32_t returnAddr) {
  stack_[top_] = returnAddr;
  top_ = (top_ + 1) % kReturnStackEntries;
}

uint32_t Predictor::pop() {
  top_ = (top_ + kReturnStackEntries - 1) % kReturnStackEntries;
  return stack_[top_];
}

}  // namespace rm46::timing::r4f
