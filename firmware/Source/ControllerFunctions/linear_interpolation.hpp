#pragma once
// The steps of the degree sine/cosine that come before the table reads: the index of the
// whole-degree interval and the fraction of a degree within it.

#include "dsp_support.hpp"

namespace dsp::linear {

// Entry k holds the value at k - 179 degrees: -179 to +180.
inline constexpr uint32_t kTableSize = 360;
inline constexpr uint32_t kLastInterval = kTableSize - 2;
inline constexpr float32_t kFirstAngle = f32Bits(0xC3330000u);  // -179

using Table = float32_t[kTableSize];

struct Step {
  uint32_t i;       // the interval between entries i and i + 1
  float32_t fract;  // in [0, 1] inside the domain
};

inline Step step(float32_t theta) {
  const float32_t ftheta = wholePart(theta);
  // The index comes from the rounded sum, not from ftheta: just below a whole degree the two
  // disagree (the rounding window), and the results there are defined by the sum. Holding the
  // index at the last interval is the only guard; the domain never needs it.
  const uint32_t i = minOf(truncU32(theta - kFirstAngle), kLastInterval);
  // d has the sign of theta (ftheta is theta truncated toward zero), so testing d is testing
  // theta. d = 0 gives 0 either way (-0.0 for theta = -0.0, which yields the same results);
  // NaN stays NaN.
  const float32_t d = theta - ftheta;
  return {i, d < 0.0f ? 1.0f + d : d};
}

}  // namespace dsp::linear
