#ifndef ARM_MATH_H
#define ARM_MATH_H

/* Table-driven sine and cosine. Results are exact to the bit for every argument in the domain
 * given with each routine; they check no argument and report nothing. Beyond the domain each
 * routine still reads only its own tables and never traps, but its result is not the sine or
 * cosine of the argument. */

#include "type_defs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sine and cosine of x radians by cubic interpolation in a 259-entry table over one period.
 *
 * Domain: -105414360.0f <= x <= 13493038080.0f (2pi in binary32 times -2^24 and 2^31), and NaN
 * and +-inf, which give NaN. From |x| = 52707180.0f on, the position in the period has no
 * fractional bits left: the results are the table values at 0 or at 2pi.
 *
 * Beyond the domain the table index is held at the last interval (entries 256 to 258) while the
 * fraction comes from the unclamped index. Finite x from -13493038080.0f to 13598452736.0f outside
 * the domain then give a table value at 0 or 2pi: sine +0.0 or -2.45e-16, cosine 1.0. Further out
 * the result is meaningless (huge, infinite or NaN), but no read leaves the table. */
float32_t arm_sin_f32(float32_t x);
float32_t arm_cos_f32(float32_t x);

/* Sine (to *pSinVal, stored first) and cosine (to *pCosVal) of theta degrees by linear
 * interpolation between whole-degree tables of the angles -179 to 180. The two pointers may be
 * equal; the location then holds the cosine.
 *
 * Domain: -179.0f <= theta and theta + 179.0f (rounded) < 359.0f, that is theta <= 180 - 2^-15.
 * Just below a whole number of degrees the rounded sum can select the lower interval while the
 * fraction is near 1, which gives nearly the values one degree higher.
 *
 * Below the domain (NaN and -inf included) the first interval (-179 to -178 degrees) is used with
 * the fraction of theta: not the sine and cosine of theta; NaN gives NaN. At and above the upper
 * bound (+inf included) the index is held at the last interval (179 to 180 degrees) with the
 * fraction of theta: for theta below 2^31 the results are the interpolated values at
 * 179 + (theta - trunc(theta)) degrees; +inf gives -inf for both. */
void arm_sin_cos_f32(float32_t theta, float32_t* pSinVal, float32_t* pCosVal);

#ifdef __cplusplus
}
#endif

#endif /* ARM_MATH_H */
