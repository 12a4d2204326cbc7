#pragma once
// The board's clock, apart from the timing model that drives it: the cycle the peripherals see,
// the time a poll lets pass with no instruction, and the one cycle budget that the run (or a call
// into the image, while it runs) may spend. The model counts the cycles; the clock reads them,
// advances them and keeps the next cycle at which the board has work to do (its deadline).
#include <algorithm>
#include <cstdint>

#include "timing/model.hpp"

namespace rm46::sim {

class BoardClock {
 public:
  BoardClock(uint64_t budget, timing::TimingModel& m) : model_(&m), budget_(budget), deadline_(budget) {}

  // The model that counts the cycles from now on (the one replaying calls takes over the run's).
  void drive(timing::TimingModel& m) { model_ = &m; }

  uint64_t now() const { return model_->now(); }
  // n cycles pass with no instruction (a model counts from its last completed cycle, which may lie
  // before now()).
  void advance(uint64_t n) { model_->advance(n); }
  // Time passes to `target` (a polled register's next change), never past the budget: the cycles
  // that passed.
  uint64_t skipTo(uint64_t target) {
    const uint64_t t = now();
    if (target <= t) return 0;
    const uint64_t n = std::min(target, std::max(budget_, t)) - t;
    if (n) model_->advance(n);
    return n;
  }

  // The last cycle the run may reach; a call sets its own for as long as it runs.
  uint64_t budget() const { return budget_; }
  void setBudget(uint64_t b) {
    budget_ = b;
    deadline_ = std::min(deadline_, b);
  }
  bool spent() const { return now() >= budget_; }

  // The next cycle the board has work at (a frame's end, the budget): the hook looks at nothing
  // before it.
  uint64_t deadline() const { return deadline_; }
  void wakeAt(uint64_t at) { deadline_ = std::min(deadline_, at); }
  // At the deadline: the next one, from the budget and the cycles the parts next change at.
  void rearm(uint64_t next) { deadline_ = std::min(budget_, next); }

 private:
  timing::TimingModel* model_;
  uint64_t budget_;
  uint64_t deadline_;
};

}  // namespace rm46::sim
