// Deviation from the true sine and cosine (long double) over dense sweeps of the domains, checked
// against bounds derived from the error sources; the measured maxima are printed.

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "arm_math.h"
#include "bits.hpp"
#include "table_data.hpp"

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr double kHalfUlpOfOne = 0x1p-25;  // largest rounding error of a binary32 value below 1

// ---- radians ----
//
// The error of a result splits into the error of the interpolation at the computed position and
// the error of that position as an angle.
//
// At the position: the cubic itself departs from the sine by at most (2pi/256)^4 * (9/16)/24 =
// 8.5e-9; each entry is off by at most half an ulp, 2^-25, and the weights' magnitudes sum to at
// most 1.25. The binary32 operations add their roundings, each bounded by half an ulp of the
// magnitude its result can reach (f in [0, 1), weights and entries in [-1, 1]), in units of 2^-25:
// wa 2.54, wb 4, wc 4, wd 0.96 (the constants' own errors of 2^-25 relative included), the four
// products 2.13, the two pair sums 2, the final sum 2 (a result may reach 1): under 18 in all.
constexpr double kInterpolationBound = 8.5e-9 + (1.25 + 18.0) * kHalfUlpOfOne;

// The angle: the scaled value is rounded once (half its ulp, times 2pi), the position once more
// for negative arguments (at most 2^-25, times 2pi), and the constant 1/(2pi) is off by the
// relative error 2pi * 0.15915494 - 1 = -4.03e-8, which grows with |x|.
long double angleBound(float x) {
  const float scaled = std::fabs(x * fromBits(0x3E22F983u));  // the scaled value, rounded once
  const long double halfUlp = (std::nextafter(scaled, INFINITY) - scaled) / 2.0L;
  const long double constantError = std::fabs(2 * kPi * (10680707.0L / 67108864) - 1);  // 0.15915494 exactly
  return 2 * kPi * (halfUlp + (x < 0 ? kHalfUlpOfOne : 0)) + std::fabs(x) * constantError;
}

struct Maximum {
  long double error = 0, ratio = 0;
  float at = 0;
  void add(long double e, long double bound, float x) {
    if (e > error) {
      error = e;
      at = x;
    }
    ratio = std::max(ratio, e / bound);
  }
};

void report(const std::string& what, const Maximum& m, const char* bound) {
  std::printf("%-44s max error %.4Lg at %.9g (bound %s; largest error/bound %.3Lf)\n", what.c_str(), m.error,
              static_cast<double>(m.at), bound, m.ratio);
}

// Evenly spaced points over [-range, range] and random binary32 values inside it (which reach the
// small magnitudes that even spacing skips).
template <typename Visit>
void sweepRadians(float range, int evenPoints, int randomPoints, Visit visit) {
  for (int j = 0; j <= evenPoints; ++j)
    visit(static_cast<float>(-range + 2.0L * range * j / evenPoints));
  std::mt19937 rng(7u);
  for (int n = 0; n < randomPoints;) {
    const float x = fromBits(static_cast<uint32_t>(rng()));
    if (std::fabs(x) <= range) {
      visit(x);
      ++n;
    }
  }
}

void checkRadianAccuracy(float range, int evenPoints, const char* label) {
  Maximum total[2], atPosition[2];
  sweepRadians(range, evenPoints, evenPoints / 2, [&](float x) {
    const float got[2] = {arm_sin_f32(x), arm_cos_f32(x)};
    long double want[2], wantAtPosition[2];
    sincosl(static_cast<long double>(x), &want[0], &want[1]);
    sincosl(2 * kPi * dsp::cubic::position(x).in, &wantAtPosition[0], &wantAtPosition[1]);
    const long double bound = kInterpolationBound + angleBound(x);
    for (int r = 0; r < 2; ++r) {
      const long double e = std::fabs(got[r] - want[r]);
      const long double ep = std::fabs(got[r] - wantAtPosition[r]);
      ASSERT_LE(e, bound) << (r ? "arm_cos_f32" : "arm_sin_f32") << " x = " << bitsOf(x);
      ASSERT_LE(ep, kInterpolationBound) << (r ? "arm_cos_f32" : "arm_sin_f32") << " x = " << bitsOf(x);
      total[r].add(e, bound, x);
      atPosition[r].add(ep, kInterpolationBound, x);
    }
  });
  char fixed[16];
  std::snprintf(fixed, sizeof fixed, "%.3g", kInterpolationBound);
  for (int r = 0; r < 2; ++r) {
    const std::string name = std::string(r ? "arm_cos_f32 " : "arm_sin_f32 ") + label;
    report(name + ", to the true value", total[r], (std::string(fixed) + " + angle error").c_str());
    report(name + ", at the computed position", atPosition[r], fixed);
  }
}

TEST(RadianAccuracy, OnePeriodEitherSide) { checkRadianAccuracy(6.28318548f, 1'000'000, "|x| <= 2pi"); }
TEST(RadianAccuracy, UpToTenThousand) { checkRadianAccuracy(1e4f, 2'000'000, "|x| <= 1e4"); }

// ---- degrees ----

constexpr long double kRadPerDeg = kPi / 180;
constexpr double kDegreeBound = 3.82e-5;  // (pi/180)^2 / 8 = 3.8077e-5 plus rounding

// Outside the rounding window the index from the rounded sum is floor(theta) + 179.
bool inRoundingWindow(float theta) { return std::floor(theta + 179.0f) != std::floor(theta) + 179.0f; }

TEST(DegreeAccuracy, WholeDomainOutsideTheRoundingWindow) {
  const float top = fromBits(0x4333FFFEu);
  Maximum m[2];
  auto visit = [&](float theta) {
    if (inRoundingWindow(theta)) return;
    float got[2];
    arm_sin_cos_f32(theta, &got[0], &got[1]);
    long double want[2];
    sincosl(theta * kRadPerDeg, &want[0], &want[1]);
    for (int r = 0; r < 2; ++r) {
      const long double e = std::fabs(got[r] - want[r]);
      ASSERT_LE(e, kDegreeBound) << (r ? "cosine" : "sine") << " theta = " << bitsOf(theta);
      m[r].add(e, kDegreeBound, theta);
    }
  };
  for (int j = 0; j <= 359 * 2048; ++j) visit(std::min(-179.0f + j / 2048.0f, top));
  for (int n = -179; n < 180; ++n) visit(n + 0.5f);  // midway, where the error peaks
  std::mt19937 rng(11u);
  std::uniform_real_distribution<float> angle(-179.0f, top);
  for (int n = 0; n < 500'000; ++n) visit(angle(rng));
  report("arm_sin_cos_f32 sine", m[0], "3.82e-5");
  report("arm_sin_cos_f32 cosine", m[1], "3.82e-5");
}

// Just below a whole number n of degrees the rounded sum selects the entry of n while the fraction
// is near 1: the results are close to the values at n + 1 degrees. From n = -50 up, the largest
// binary32 value below n always lies in that window.
TEST(DegreeAccuracy, RoundingWindowGivesTheNextDegree) {
  for (int n = -50; n <= 179; ++n) {
    const float theta = std::nextafter(static_cast<float>(n), -INFINITY);
    SCOPED_TRACE(::testing::Message() << "theta = " << bitsOf(theta));
    EXPECT_TRUE(inRoundingWindow(theta));
    float s = 0, c = 0;
    arm_sin_cos_f32(theta, &s, &c);
    EXPECT_NEAR(s, sinl((n + 1) * kRadPerDeg), 1e-6);
    EXPECT_NEAR(c, cosl((n + 1) * kRadPerDeg), 1e-6);
  }
}

}  // namespace
