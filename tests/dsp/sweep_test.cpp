// Millions of arguments in and beyond the domains, built with AddressSanitizer and
// UndefinedBehaviorSanitizer (float-cast-overflow included, no recovery): any read outside a table
// or any undefined operation aborts the test. Each argument's result is also checked against what
// the header promises for its class of argument.

#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "arm_math.h"
#include "bits.hpp"
#include "table_data.hpp"

namespace {

// Counts failures over a sweep and keeps the first few, so one bad region does not flood the log.
class Failures {
 public:
  void add(float arg, const std::string& what) {
    if (count_++ < 8) log_ += "  " + ::testing::PrintToString(bitsOf(arg)) + ": " + what + "\n";
  }
  void expectNone() const { EXPECT_EQ(count_, 0u) << "first failures:\n" << log_; }

 private:
  unsigned long count_ = 0;
  std::string log_;
};

// Calls visit for every argument of the shared sweep: special values and NaN payloads, denormals,
// every exponent with several mantissas, the neighbours of each given value, and random patterns.
void forEachArgument(const std::vector<float>& landmarks, const std::function<void(float)>& visit) {
  for (uint32_t b : {0x7FC00000u, 0x7F800001u, 0x7FA00000u, 0x7FFFFFFFu, 0xFFC00000u, 0xFF800001u, 0xFFFFFFFFu,
                     0x7F800000u, 0xFF800000u, 0x00000000u, 0x80000000u})
    visit(fromBits(b));
  for (uint32_t e = 0; e < 256; ++e)
    for (uint32_t m : {0x000000u, 0x000001u, 0x2AAAAAu, 0x400000u, 0x555555u, 0x7FFFFEu, 0x7FFFFFu})
      for (uint32_t sign : {0u, 0x80000000u}) visit(fromBits(sign | e << 23 | m));
  for (float l : landmarks) {
    float lo = l, hi = l;
    for (int k = 0; k < 64; ++k) {
      lo = std::nextafter(lo, -INFINITY);
      hi = std::nextafter(hi, INFINITY);
      visit(lo);
      visit(hi);
    }
    visit(l);
  }
  std::mt19937 rng(20240601u);
  for (int k = 0; k < 4'000'000; ++k) visit(fromBits(static_cast<uint32_t>(rng())));
}

// Visits every stride-th bit pattern from first to last (same sign), both ends included.
void forEachPattern(uint32_t first, uint32_t last, uint32_t stride, const std::function<void(float)>& visit) {
  for (uint64_t b = first; b < last; b += stride) visit(fromBits(static_cast<uint32_t>(b)));
  visit(fromBits(last));
}

// ---- radians ----

constexpr uint32_t kDomainLow = 0xCCC90FDBu;   // -105414360
constexpr uint32_t kDomainHigh = 0x50490FDBu;  // 13493038080
constexpr uint32_t kTableEndLow = 0xD0490FDBu;   // -13493038080
constexpr uint32_t kTableEndHigh = 0x504AA1FBu;  // 13598452736
constexpr uint32_t kSinAt2Pi = 0xA58D3B9Eu;

void checkRadian(float x, Failures& fail) {
  const float s = arm_sin_f32(x), c = arm_cos_f32(x);
  if (!std::isfinite(x)) {
    if (!std::isnan(s) || !std::isnan(c)) fail.add(x, "NaN or infinity must give NaN");
  } else if (x >= fromBits(kDomainLow) && x <= fromBits(kDomainHigh)) {
    // The cubic overshoots +-1 by far less than 2^-20 near the extremes.
    if (!(std::fabs(s) <= 1.000001f) || !(std::fabs(c) <= 1.000001f)) fail.add(x, "result outside [-1, 1]");
  } else if (x >= fromBits(kTableEndLow) && x <= fromBits(kTableEndHigh)) {
    const bool sinAtEnd = bitsOf(s) == Bits{0} || bitsOf(s) == Bits{kSinAt2Pi};
    if (!sinAtEnd || bitsOf(c) != Bits{0x3F800000u}) fail.add(x, "expected the table value at 0 or 2pi");
  }
  // Beyond that only the sanitizers judge: the value is meaningless by design.
}

TEST(RadianSweep, SpecialBoundaryAndRandomArguments) {
  const std::vector<float> landmarks = {
      fromBits(kDomainLow), fromBits(kDomainHigh), fromBits(kTableEndLow), fromBits(kTableEndHigh),
      fromBits(0x4C490FDBu), fromBits(0xCC490FDBu), fromBits(0xB4490FDBu), fromBits(0x40C90FDBu),
      fromBits(0xC0C90FDBu), fromBits(0x40490FDBu), fromBits(0xC0490FDBu), 0.0f, FLT_MAX, -FLT_MAX};
  Failures fail;
  forEachArgument(landmarks, [&](float x) { checkRadian(x, fail); });
  fail.expectNone();
}

TEST(RadianSweep, TableEndWindowsBeyondTheDomain) {
  Failures fail;
  forEachPattern(kDomainLow + 1, kTableEndLow, 7, [&](float x) { checkRadian(x, fail); });
  forEachPattern(kDomainHigh + 1, kTableEndHigh, 1, [&](float x) { checkRadian(x, fail); });
  fail.expectNone();
}

// Every x from -1.87253519e-07 up to the negative value nearest to zero has position 1.0.
TEST(RadianSweep, SmallNegativeArgumentsGiveTheValueAt2Pi) {
  Failures fail;
  forEachPattern(0x80000001u, 0xB4490FDBu, 97, [&](float x) {
    if (bitsOf(arm_sin_f32(x)) != Bits{kSinAt2Pi} || bitsOf(arm_cos_f32(x)) != Bits{0x3F800000u})
      fail.add(x, "expected sine -2.45e-16 and cosine 1.0");
  });
  fail.expectNone();
}

// ---- degrees ----

constexpr float kDegLow = -179.0f;
constexpr uint32_t kDegHigh = 0x4333FFFEu;  // 180 - 2^-15

// The interpolation on interval i with the fraction of theta, the documented result at the edges.
void expectedAtInterval(unsigned i, float fract, float& s, float& c) {
  using table_data::degreeCos;
  using table_data::degreeSin;
  s = degreeSin[i] + fract * (degreeSin[i + 1] - degreeSin[i]);
  c = degreeCos[i] + fract * (degreeCos[i + 1] - degreeCos[i]);
}

void checkDegree(float theta, Failures& fail) {
  float s = 0, c = 0;
  arm_sin_cos_f32(theta, &s, &c);
  const float d = theta - std::trunc(theta);  // exact for every finite theta
  float ws = 0, wc = 0;
  if (std::isnan(theta)) {
    if (!std::isnan(s) || !std::isnan(c)) fail.add(theta, "NaN must give NaN");
  } else if (std::isinf(theta)) {
    const bool ok = theta > 0 ? (s == -INFINITY && c == -INFINITY) : (s == INFINITY && c == -INFINITY);
    if (!ok) fail.add(theta, "infinity: expected the extrapolation of the end interval");
  } else if (theta >= kDegLow && theta <= fromBits(kDegHigh)) {
    if (!(std::fabs(s) <= 1.0f) || !(std::fabs(c) <= 1.0f)) fail.add(theta, "result outside [-1, 1]");
  } else if (std::fabs(theta) < 2147483648.0f) {
    if (theta < kDegLow)
      expectedAtInterval(0, d < 0 ? 1.0f + d : 0.0f, ws, wc);
    else
      expectedAtInterval(358, d, ws, wc);
    if (bitsOf(s) != bitsOf(ws) || bitsOf(c) != bitsOf(wc)) fail.add(theta, "expected the end interval's values");
  }
}

TEST(DegreeSweep, SpecialBoundaryAndRandomArguments) {
  std::vector<float> landmarks = {kDegLow, fromBits(kDegHigh), 2147483648.0f, -2147483648.0f, FLT_MAX, -FLT_MAX};
  for (int n = -180; n <= 181; ++n) landmarks.push_back(static_cast<float>(n));  // the rounding windows
  Failures fail;
  forEachArgument(landmarks, [&](float theta) { checkDegree(theta, fail); });
  fail.expectNone();
}

TEST(DegreeSweep, WholeDomainByBitPattern) {
  Failures fail;
  forEachPattern(0x00000000u, kDegHigh + 4096, 13, [&](float theta) { checkDegree(theta, fail); });
  forEachPattern(0x80000000u, 0xC3330000u + 4096, 13, [&](float theta) { checkDegree(theta, fail); });
  fail.expectNone();
}

}  // namespace
