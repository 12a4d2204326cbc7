#pragma once
// The algorithm of the radian sine and cosine: one floor step takes the argument into the period,
// then a cubic Lagrange interpolation over four neighbouring entries of a 259-entry table. The two
// routines differ only in the table they pass. Every operation is one rounded binary32 operation in
// the order written; the compiler must not contract or reassociate (-ffp-contract=off, no
// fast-math). The VMLA/VMLS that GCC emits for the target round the product before the sum, so
// they keep these semantics.

#include "dsp_support.hpp"

namespace dsp::cubic {

// Entry i holds the value at (i - 1) * 2pi/256: one step below 0 to one step above 2pi.
inline constexpr uint32_t kTableSize = 259;
inline constexpr uint32_t kLastIndex = 256;  // k = 256 only at position 1.0, where f = 0

using Table = float32_t[kTableSize];

inline constexpr float32_t kInvTwoPi = f32Bits(0x3E22F983u);  // 10680707 / 2^26
inline constexpr float32_t kSteps = f32Bits(0x43800000u);     // 256
inline constexpr float32_t kSixth = f32Bits(0x3E2AAAABu);     // 11184811 / 2^26
inline constexpr float32_t kThird = f32Bits(0x3EAAAAABu);     // 11184811 / 2^25

struct Position {
  float32_t in;  // position within the period, [0, 1] in the domain
  uint32_t k;    // table index: the interval between entries k + 1 and k + 2
  float32_t f;   // fraction of the table step
};

inline Position position(float32_t x) {
  float32_t in = x * kInvTwoPi;
  // The whole periods n = trunc(in) are kept as a float. Where x < 0, n lies in [-2^31, 0] and
  // is a binary32 value, so float(n) is exact and float(n) - 1 rounds once, exactly as the
  // conversion of the integer n - 1 would. At n = -2^31 it stays -2^31 instead of overflowing.
  float32_t n = wholePart(in);
  if (x < 0.0f) n = n - 1.0f;
  in = in - n;
  const float32_t t = kSteps * in;
  const IndexPair k = truncU32Pair(t);
  return {in, k.k, t - k.asFloat};
}

struct Weights {
  float32_t wa, wb, wc, wd;  // of entries k, k + 1, k + 2, k + 3
};

inline Weights weights(float32_t f) {
  const float32_t f2 = f * f;
  const float32_t f6 = kSixth * f;
  const float32_t h = 0.5f * f2;
  const float32_t q = 0.5f * f;
  const float32_t g6 = f2 * f6;
  const float32_t g2 = f2 * q;
  return {(h - kThird * f) - g6, (1.0f - q) + (g2 - f2), (f + h) - g2, g6 - f6};
}

inline float32_t interpolate(const Table& T, float32_t x) {
  const Position p = position(x);
  const Weights w = weights(p.f);
  // The domain gives k <= 256. Holding k there keeps every read inside the table for any
  // argument at the cost of one compare. At k = 256 the weight of T[k + 3] is exactly 0: reading
  // T[258] in its place (k + 3 - k / 256, one instruction) adds a zero and leaves T[257] exact.
  const uint32_t k = minOf(p.k, kLastIndex);
  const uint32_t k3 = k + 3 - k / kLastIndex;
  return (w.wd * T[k3] + w.wc * T[k + 2]) + (T[k] * w.wa + w.wb * T[k + 1]);
}

}  // namespace dsp::cubic
