/*
 * Sets up the predictor's masks, limits and counters from a parameter set; 8 history bits, for
 * instance, give the mask 0xFF.
 */
#include "timing/r4f/predictor.hpp"

namespace rm46::timing::r4f {

Predictor::Predictor(const Params& p)
    : historyMask_(p.kHistoryBits >= 32 ? ~0u : (1u << p.kHistoryBits) - 1),
      indexMask_(p.kHistoryEntries - 1),  // a power of 2 (withOverrides checks)
      loopMax_(p.kLoopMaxIterations),
      runsToLearn_(p.kLoopRunsToLearn),
      stackEntries_(p.kReturnStackEntries) {
  for (uint8_t& c : counters_) c = static_cast<uint8_t>(p.kCounterInit);
}

}  // namespace rm46::timing::r4f
