/*
 * Builds a fresh SimpleModel whose clock starts at zero; the caller owns it.
 */
#include "timing/simple.hpp"

namespace rm46::timing {

std::unique_ptr<TimingModel> makeSimpleModel() { return std::make_unique<SimpleModel>(); }

}  // namespace rm46::timing
