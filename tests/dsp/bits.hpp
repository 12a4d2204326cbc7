/*
 * Wraps a float's bits in a type of their own, so that equality tells +0 from -0 and holds between
 * identical NaNs, and a failed gtest check prints both hex and decimal. Only expectBits relaxes
 * this, for its NaN marker.
 */
#pragma once
// Binary32 values compared and printed by bit pattern.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>

#include <gtest/gtest.h>

struct Bits {
  uint32_t v;
  friend bool operator==(Bits, Bits) = default;
};

inline std::ostream& operator<<(std::ostream& o, Bits b) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "0x%08X (%.9g)", b.v, static_cast<double>(std::bit_cast<float>(b.v)));
  return o << buf;
}

inline Bits bitsOf(float f) { return {std::bit_cast<uint32_t>(f)}; }
inline float fromBits(uint32_t b) { return std::bit_cast<float>(b); }

// Expected-value marker: any NaN will do.
inline constexpr uint32_t kAnyNaN = 0x7FC00000u;

// The marker is itself a NaN pattern, so this function cannot demand that exact payload.
inline void expectBits(float got, uint32_t want, const char* what) {
  if (want == kAnyNaN)
    EXPECT_TRUE(std::isnan(got)) << what << ": expected NaN, got " << bitsOf(got);
  else
    EXPECT_EQ(bitsOf(got), Bits{want}) << what;
}
