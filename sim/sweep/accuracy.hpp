#pragma once
// How wrong a routine's results are, against the correctly rounded value of the function it
// computes (radian sine or cosine; for the degree routine the sine and cosine of the angle in
// degrees).
//
// Error in ulps as the published exhaustive binary32 comparisons measure it: |y - z| / ulp(z) for
// the result y and the exact value z, where ulp(z) = 2^(max(e, -125) - 24) for 2^(e-1) <= |z| < 2^e
// (the ulp of binary32 numbers in z's binade; 2^-149 for z in the subnormal range or zero).
//
// The exact value comes from a double evaluation where that decides every figure kept (the
// histogram's bin, correct rounding, the binade of z); where it cannot, from MPFR at 160 bits.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sweep/routines.hpp"

namespace rm46::sweep {

// What a reference computes: sin or cos of x in radians, or of x in degrees.
enum class Function : uint8_t { Sin, Cos, SinDegrees, CosDegrees };

// The arguments counted apart: every class but Regular (finite, nonzero, normal, in the domain).
enum class InputClass : uint8_t { Regular, NaN, PlusInf, MinusInf, PlusZero, MinusZero, Subnormal, OutOfDomain };
inline constexpr size_t kInputClasses = 8;
InputClass inputClass(const Routine& r, uint32_t bits);

// Bins of the ulp error: [0] exact, [1] (0, 0.5], [k] (2^(k-3), 2^(k-2)] up to 2^32,
// [kLargerBin] above 2^32, [kNotFiniteBin] a NaN or an infinity where the exact value is finite.
inline constexpr size_t kLargerBin = 35, kNotFiniteBin = 36, kUlpBins = 37;
// Kinds of result, for what the routine returned: NaN, +inf, -inf, +0, -0, then sign and
// subnormal or normal.
inline constexpr size_t kResultKinds = 9;

// One result judged.
struct Verdict {
  bool finiteReference = true;  // false: the exact value is NaN (a NaN or infinite argument)
  bool correctlyRounded = false;
  uint8_t bin = 0;
  double ulps = 0, absolute = 0;  // for a finite result and reference
  double reference = 0;           // the exact value to double precision
  bool byMpfr = false;
};

// The largest error of one kind and its first argument.
struct Worst {
  double error = -1;  // < 0: none yet
  uint32_t input = 0, result = 0;
  double reference = 0;
};

struct ErrorStats {
  uint64_t count = 0, correctlyRounded = 0;
  Worst ulps, absolute;
  std::array<uint64_t, kUlpBins> bins{};        // of arguments with a finite reference
  std::array<uint64_t, kResultKinds> returned{};

  // add() takes arguments in increasing order; combine() results of disjoint sets in any order.
  void add(uint32_t arg, uint32_t result, const Verdict& v);
  void combine(const ErrorStats& o);
};

// The accuracy of one output over each class of argument.
struct OutputAccuracy {
  std::array<ErrorStats, kInputClasses> classes;
};

// The accuracy of every output of a routine (one, or the degree routine's sine and cosine).
struct Accuracy {
  size_t outputs = 0;  // 0 until the first call or read
  std::array<Function, 2> functions{};
  std::array<OutputAccuracy, 2> out;
  uint64_t byMpfr = 0;  // results whose figures the double evaluation could not decide

  void combine(const Accuracy& o);
};

// Judges results; one per thread (it holds MPFR numbers).
class Judge {
 public:
  explicit Judge(const Routine& r);
  ~Judge();
  Judge(const Judge&) = delete;
  Judge& operator=(const Judge&) = delete;

  // One call's results: result is s0 (the degree routine's sine), cos the degree routine's cosine.
  void add(Accuracy& a, uint32_t arg, uint32_t result, uint32_t cos);
  Verdict judge(Function f, uint32_t arg, uint32_t result);

 private:
  Verdict decideByMpfr(Function f, float x, float y, Verdict v);
  const Routine& routine_;
  size_t outputs_;
  std::array<Function, 2> functions_;
  struct Mpfr;
  Mpfr* m_;
};

// "sin", "cos"; and what each is the correctly rounded value of, for the JSON.
std::string_view functionKey(Function f);
std::string_view functionMeaning(Function f);

nlohmann::ordered_json toJson(const Accuracy& a);
// Throws std::invalid_argument naming the field ("accuracy.sin.regular.count: ...") at fault; every
// output's classes hold the calls.
Accuracy accuracyFromJson(const nlohmann::json& j, const Routine& r, uint64_t calls);

}  // namespace rm46::sweep
