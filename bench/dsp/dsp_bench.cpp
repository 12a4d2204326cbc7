// One call per iteration: the benchmark's own angles (1.2345 rad, 70.731636 deg) and a spread of
// angles over the domains, so that one lucky branch or cache line does not decide the figure.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "arm_math.h"

namespace {

// The fixed seed gives the same sequence on each run, so figures from two builds compare like with
// like. The length must stay 4096, since the loops below wrap their index with & 4095.
std::vector<float> spread(float lo, float hi) {
  std::mt19937 rng(3u);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(4096);
  for (float& x : v) x = d(rng);
  return v;
}

const std::vector<float> kRadians = spread(-6.2831853f, 6.2831853f);
// Stays within the degree table: 179.9 + 179 = 358.9 truncates to 358, the last interval.
const std::vector<float> kDegrees = spread(-179.0f, 179.9f);

void radian(benchmark::State& state, float (*fn)(float), bool spreadArgs) {
  size_t i = 0;
  for (auto _ : state) {
    float x = spreadArgs ? kRadians[i++ & 4095] : 1.2345f;
    // Makes the value opaque, so the fixed angle cannot be folded into a precomputed result.
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(fn(x));
  }
}

// Calls its routine directly, whereas radian goes through a function pointer.
void degree(benchmark::State& state, bool spreadArgs) {
  size_t i = 0;
  for (auto _ : state) {
    float theta = spreadArgs ? kDegrees[i++ & 4095] : 70.731636f;
    benchmark::DoNotOptimize(theta);
    float s, c;
    arm_sin_cos_f32(theta, &s, &c);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(c);
  }
}

// std::sin is overloaded; this wrapper picks the float version and has a single address to pass as
// fn.
float libSin(float x) { return std::sin(x); }
float libCos(float x) { return std::cos(x); }

}  // namespace

BENCHMARK_CAPTURE(radian, sinf_1_2345, libSin, false);
BENCHMARK_CAPTURE(radian, cosf_1_2345, libCos, false);
BENCHMARK_CAPTURE(radian, arm_sin_f32_1_2345, arm_sin_f32, false);
BENCHMARK_CAPTURE(radian, arm_cos_f32_1_2345, arm_cos_f32, false);
BENCHMARK_CAPTURE(degree, arm_sin_cos_f32_70_73, false);
BENCHMARK_CAPTURE(radian, sinf_spread, libSin, true);
BENCHMARK_CAPTURE(radian, cosf_spread, libCos, true);
BENCHMARK_CAPTURE(radian, arm_sin_f32_spread, arm_sin_f32, true);
BENCHMARK_CAPTURE(radian, arm_cos_f32_spread, arm_cos_f32, true);
BENCHMARK_CAPTURE(degree, arm_sin_cos_f32_spread, true);

BENCHMARK_MAIN();
