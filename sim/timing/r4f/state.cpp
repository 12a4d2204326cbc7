// The model's state as a copy, for calls that all start from one state (the sweep's cold calls).
// The decoder and the decode cache are left out: the cache is checked against the instruction bits
// at every use, so whichever entries it holds give the same timing.
#include <stdexcept>

#include "timing/r4f/r4f_model.hpp"

namespace rm46::timing::r4f {

// Every member of the model is in R4fState (copied as one below) or in R4fScratch (no part of the
// timing). A member declared in R4fModel itself would be in neither: the build stops here. It could
// hide only in tail padding of R4fScratch, which has none.
namespace {
struct Bases : TimingModel, R4fState, R4fScratch {};
struct TailProbe : R4fScratch {
  char c;
};
}  // namespace
static_assert(sizeof(TailProbe) > sizeof(R4fScratch), "R4fScratch ends in padding a member could hide in");
static_assert(sizeof(R4fModel) == sizeof(Bases), "R4fModel has a member of its own: put it in R4fState or R4fScratch");

std::unique_ptr<TimingModel> R4fModel::saveState() const {
  if (cur_) throw std::logic_error("r4f model: state saved with an instruction in flight");
  auto copy = std::make_unique<R4fModel>(p_);
  copy->restoreState(*this);
  return copy;
}

void R4fModel::restoreState(const TimingModel& saved) {
  const auto* sp = dynamic_cast<const R4fModel*>(&saved);
  if (!sp) throw std::logic_error("r4f model: restoring a state saved by another model");
  // The decode cache holds this model's figures; a state timed by others would mix the two.
  if (!(sp->p_ == p_)) throw std::logic_error("r4f model: restoring a state saved under other timing parameters");
  static_cast<R4fState&>(*this) = static_cast<const R4fState&>(*sp);
  cur_ = nullptr;
  lastValid_ = false;
  // A critical path in progress is not carried over: the copy tracks none.
  cpActive_ = false;
  nCpWrites_ = 0;
  nTaint_ = 0;
}

}  // namespace rm46::timing::r4f
