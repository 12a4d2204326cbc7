// Sine of an angle in radians: cubic interpolation in a table of one period.

#include "arm_math.h"
#include "FastMathFunctions/cubic_interpolation.hpp"

namespace {
using dsp::f32Bits;

constexpr dsp::cubic::Table sinTable = {
#include "FastMathFunctions/arm_sin_f32_table.inc"
};
}  // namespace

extern "C" float32_t arm_sin_f32(float32_t x) { return dsp::cubic::interpolate(sinTable, x); }
