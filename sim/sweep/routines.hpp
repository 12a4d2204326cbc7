#pragma once
// The routines a sweep can time, how each takes its argument and returns its result, and which
// arguments lie outside the domain its header documents (firmware/include/arm_math.h; for sinf and
// cosf every finite argument is in the domain, C's domain errors being the infinities).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rm46::sweep {

struct Routine {
  std::string_view name;
  bool degrees;  // arm_sin_cos_f32: angle in s0, results through r0 (sine) and r1 (cosine)
  bool (*inDomain)(float finite);
};

const Routine* findRoutine(std::string_view name);  // nullptr for any but the five
std::string routineNames();                         // "sinf, cosf, ..." for messages

enum class ArgClass : uint8_t { InDomain, NaN, Infinite, OutOfDomain };
ArgClass classify(const Routine& r, uint32_t bits);

}  // namespace rm46::sweep
