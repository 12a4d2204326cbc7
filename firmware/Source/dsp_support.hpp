#pragma once
// Building blocks shared by the table-driven routines: binary32 constants by bit pattern and the
// float-to-integer conversions they are defined with (truncate toward zero, saturate, NaN -> 0).
//
// On the target one VCVT does each conversion; in C++ an out-of-range cast is undefined, so the
// host build spells the saturation out. Both give the same value for every input.

#include "type_defs.h"

namespace dsp {

constexpr float32_t f32Bits(uint32_t bits) { return __builtin_bit_cast(float32_t, bits); }

template <typename T>
constexpr T minOf(T a, T b) { return b < a ? b : a; }

// uint32(v) and that integer as a float.
struct IndexPair {
  uint32_t k;
  float32_t asFloat;
};

#if defined(__ARM_FP) && defined(__arm__)

// float(int32(v)): the integer part of v as a float, saturated to [-2^31, 2^31 - 1].
inline float32_t wholePart(float32_t v) {
  float32_t r;
  __asm__("vcvt.s32.f32 %0, %1\n\tvcvt.f32.s32 %0, %0" : "=t"(r) : "t"(v));
  return r;
}

// uint32(v), truncated and saturated to [0, 2^32 - 1].
inline uint32_t truncU32(float32_t v) {
  float32_t s;
  uint32_t r;
  __asm__("vcvt.u32.f32 %1, %2\n\tvmov %0, %1" : "=r"(r), "=&t"(s) : "t"(v));
  return r;
}

// Reuses the S register of the conversion instead of a second trip through a core register.
inline IndexPair truncU32Pair(float32_t v) {
  uint32_t k;
  float32_t asFloat;
  __asm__("vcvt.u32.f32 %1, %2\n\tvmov %0, %1\n\tvcvt.f32.u32 %1, %1" : "=r"(k), "=&t"(asFloat) : "t"(v));
  return {k, asFloat};
}

#else

inline int32_t truncS32(float32_t v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

inline float32_t wholePart(float32_t v) { return static_cast<float32_t>(truncS32(v)); }

inline uint32_t truncU32(float32_t v) {
  if (!(v > -1.0f)) return 0;  // NaN too; (-1, 0) truncates to 0 below
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

inline IndexPair truncU32Pair(float32_t v) {
  const uint32_t k = truncU32(v);
  return {k, static_cast<float32_t>(k)};
}

#endif

}  // namespace dsp
