/*
 * Looks up the timed routines in one constant table and sorts a raw binary32 argument by its
 * class. NaN and infinity are split off first, so the domain tests see finite values only.
 */
#include "sweep/routines.hpp"

#include <bit>
#include <cmath>

namespace rm46::sweep {

namespace {

bool everyFinite(float) { return true; }
// -2pi * 2^24 <= x <= 2pi * 2^31 in binary32 (arm_math.h).
bool radianTable(float x) { return x >= -105414360.0f && x <= 13493038080.0f; }
// -179 <= theta and theta + 179 (rounded to binary32) < 359 (arm_math.h).
bool degreeTable(float t) {
  // At t = 180 the sum is exactly 359 and the argument falls outside; at t = -179 it is 0 and
  // inside.
  volatile float sum = t + 179.0f;  // rounded to binary32 as the target does
  return t >= -179.0f && sum < 359.0f;
}

constexpr Routine kRoutines[] = {
    {"sinf", false, everyFinite},
    {"cosf", false, everyFinite},
    {"arm_sin_f32", false, radianTable},
    {"arm_cos_f32", false, radianTable},
    {"arm_sin_cos_f32", true, degreeTable},
};

}  // namespace

// The result points into the constant table: it stays valid for the whole run and is not to be
// freed.
const Routine* findRoutine(std::string_view name) {
  for (const Routine& r : kRoutines)
    if (r.name == name) return &r;
  return nullptr;
}

std::string routineNames() {
  std::string s;
  for (const Routine& r : kRoutines) {
    if (!s.empty()) s += ", ";
    s += r.name;
  }
  return s;
}

ArgClass classify(const Routine& r, uint32_t bits) {
  float x = std::bit_cast<float>(bits);
  if (std::isnan(x)) return ArgClass::NaN;
  if (std::isinf(x)) return ArgClass::Infinite;
  return r.inDomain(x) ? ArgClass::InDomain : ArgClass::OutOfDomain;
}

}  // namespace rm46::sweep
