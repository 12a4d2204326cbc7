/*
 * Starts every counter of the history table at kCounterInit; the remaining members use their
 * in-class initializers.
 */
#include "timing/r4f/predictor.hpp"

namespace rm46::timing::r4f {

static_assert((kHistoryEntries & (kHistoryEntries - 1)) == 0, "history table size is a power of 2");

Predictor::Predictor() {
  for (uint8_t& c : counters_) c = kCounterInit;
}

}  // namespace rm46::timing::r4f
