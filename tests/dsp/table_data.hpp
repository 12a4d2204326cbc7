#pragma once
// The committed table data files, included as the routines include them, for checking the
// tables themselves and for expected values built from table entries.

#include "ControllerFunctions/linear_interpolation.hpp"
#include "FastMathFunctions/cubic_interpolation.hpp"

namespace table_data {
using dsp::f32Bits;

inline constexpr dsp::cubic::Table radianSin = {
#include "FastMathFunctions/arm_sin_f32_table.inc"
};
inline constexpr dsp::cubic::Table radianCos = {
#include "FastMathFunctions/arm_cos_f32_table.inc"
};
inline constexpr dsp::linear::Table degreeSin = {
#include "ControllerFunctions/arm_sin_cos_f32_sin_table.inc"
};
inline constexpr dsp::linear::Table degreeCos = {
#include "ControllerFunctions/arm_sin_cos_f32_cos_table.inc"
};

}  // namespace table_data
