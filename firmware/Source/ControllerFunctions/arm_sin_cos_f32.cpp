// Sine and cosine of an angle in degrees by linear interpolation in whole-degree tables.

#include "arm_math.h"
#include "ControllerFunctions/linear_interpolation.hpp"

namespace {
using dsp::f32Bits;

constexpr dsp::linear::Table cosTable = {
#include "ControllerFunctions/arm_sin_cos_f32_cos_table.inc"
};

constexpr dsp::linear::Table sinTable = {
#include "ControllerFunctions/arm_sin_cos_f32_sin_table.inc"
};
}  // namespace

extern "C" void arm_sin_cos_f32(float32_t theta, float32_t* pSinVal, float32_t* pCosVal) {
  const dsp::linear::Step s = dsp::linear::step(theta);
  // All four reads before the first store: the two pointers may designate one location.
  const float32_t y0 = sinTable[s.i];
  const float32_t ysin1 = sinTable[s.i + 1];
  const float32_t c0 = cosTable[s.i];
  const float32_t ycos1 = cosTable[s.i + 1];
  *pSinVal = y0 + s.fract * (ysin1 - y0);
  *pCosVal = c0 + s.fract * (ycos1 - c0);
}
