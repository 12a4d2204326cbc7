/*
 * Measures how far float sine and cosine results lie from the exact value, in ulps and absolutely,
 * and keeps the tallies per class of argument. Judge::add classifies an argument and judges each
 * output: a double-precision estimate with a known error bound settles it, and MPFR steps in where
 * that bound leaves the verdict open. The verdicts gather in ErrorStats, whose combine functions
 * merge partial tallies. The totals go to JSON and are read back with checks that the counts
 * agree, so the writer and the reader must change together.
 */
#include "sweep/accuracy.hpp"

#include <bit>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <mpfr.h>

namespace rm46::sweep {

namespace {

// Indexed by the value of InputClass, so the order must follow that enum. The same strings are
// written by toJson and looked up by accuracyFromJson.
constexpr std::array<const char*, kInputClasses> kClassKeys = {"regular", "nan",  "+inf",      "-inf",
                                                               "+0",      "-0",   "subnormal", "out_of_domain"};
// Indexed by what resultKind returns, 0 to 8.
constexpr std::array<const char*, kResultKinds> kKindKeys = {"nan", "+inf",       "-inf",    "+0",    "-0",
                                                             "+subnormal", "-subnormal", "+normal", "-normal"};
constexpr int kMpfrBits = 160;
// The rounding of this constant puts a small relative error into every converted angle, which the
// estimates' margins have to cover.
constexpr double kPiOver180 = 0.017453292519943295;  // pi/180 rounded to double

// Sorts by the binary32 fields alone: 0x3F800000 has exponent field 127 and gives 7 (+normal),
// 0x80000000 has both fields zero and gives 4 (-0).
size_t resultKind(uint32_t bits) {
  const bool neg = bits >> 31;
  const uint32_t e = (bits >> 23) & 0xFF, m = bits & 0x7FFFFF;
  if (e == 0xFF) return m ? 0 : neg ? 2 : 1;
  if (e == 0) return m ? (neg ? 6 : 5) : (neg ? 4 : 3);
  return neg ? 8 : 7;
}

// From bin 2 on, bin b holds errors up to 2^(b-2) ulps and above the bound before: bin 4 is "4",
// for errors over 2 and up to 4.
std::string binKey(size_t bin) {
  if (bin == 0) return "0";
  if (bin == 1) return "0.5";
  if (bin == kLargerBin) return "larger";
  if (bin == kNotFiniteBin) return "not_finite";
  return std::to_string(uint64_t(1) << (bin - 2));
}

// The bin of an error hi + lo > 0 (hi exact, lo a correction known to within margin), or 0 when
// the margin leaves the side of a bound open (margin 0: the error is exact).
uint8_t binOf(double hi, double lo, double margin) {
  // Errors start two bounds below 2^e, since smaller ones cannot matter. For 3.0, e is 2: the
  // bounds 1 and 2 are passed, 4 is not, so the bin is 2 + 2 = 4. An error with e of 35 or more
  // skips the loop and is "larger".
  int e;
  std::frexp(hi + lo, &e);  // hi + lo < 2^e
  for (int j = std::max(-1, e - 2); j <= 32; ++j) {
    const double bound = std::ldexp(1.0, j);
    const double delta = (hi - bound) + lo;  // hi - bound exact near the bound (Sterbenz)
    if (margin > 0 && std::fabs(delta) <= margin) return 0;
    if (delta <= 0) return uint8_t(j + 2);
    if (j > e) break;
  }
  return uint8_t(kLargerBin);
}

// ulp(z) for z of MPFR exponent e (2^(e-1) <= |z| < 2^e).
double ulpOf(long e) { return std::ldexp(1.0, int(std::max(e, -125L)) - 24); }

// x - sin x for |x| < 2^-5, to about 2^-50 relative (the series' next term is below 2^-60 of it):
// x^3/6 (1 - x^2/20 (1 - x^2/42 (1 - x^2/72 (1 - x^2/110)))).
double sinDeficit(double x) {
  // Computed as a product of the series, because subtracting std::sin(x) from a nearly equal x
  // would cancel most of the digits.
  double x2 = x * x;
  return x * x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72 * (1 - x2 / 110))));
}

// The exact value z = hi + lo of a function at a float, or whether it is exactly a known float.
struct Estimate {
  // The parts stay separate so that judge can subtract hi from the result first and apply the
  // small lo afterwards, without rounding lo away.
  double hi = 0, lo = 0;
  double bound = 0;  // |z - (hi + lo)| <= bound
  bool exact = false;
};

// glibc's double sin and cos are within one ulp; a margin of four.
Estimate libm(double v) { return {v, 0, std::fabs(v) * 0x1p-50, false}; }
Estimate exactly(double v) { return {v, 0, 0, true}; }

// cos a, |a| <= pi/4, as 1 - 2 sin^2(a/2): accurate however close to 1 (a itself within 2^-51).
Estimate cosNearOne(double a, double sign) {
  // The bound is relative to lo, not to 1, so it shrinks with the angle. With sign -1, lo is
  // positive and the value lies just inside -1.
  double s = std::sin(a / 2), lo = -sign * 2 * s * s;
  return {sign, lo, std::fabs(lo) * 0x1p-45, false};
}

// Picks, for each range of argument, the form whose error bound is tightest near the values where
// rounding is hard to decide: exact values, a float plus a small correction, or the plain library
// result.
Estimate estimate(Function f, float xf) {
  const double x = xf;
  switch (f) {
    case Function::Sin:
      if (x == 0) return exactly(x);
      // Here sin x is so close to x that the difference matters more than the value: at x = 2^-10
      // it is about 1.6e-10, and it gets its own bound.
      if (std::fabs(x) < 0x1p-5) {
        double lo = -sinDeficit(x);
        return {x, lo, std::fabs(lo) * 0x1p-45, false};
      }
      return libm(std::sin(x));
    case Function::Cos:
      if (x == 0) return exactly(1);
      if (std::fabs(x) < 0.5) return cosNearOne(x, 1);
      return libm(std::cos(x));
    case Function::SinDegrees:
    case Function::CosDegrees: {
      // The remainder keeps the sign of x and lies strictly between -360 and 360, hence the
      // additions before the later modulo steps.
      const double d = std::fmod(x, 360.0);  // exact
      const bool sine = f == Function::SinDegrees;
      // Niven: at a multiple of 30 degrees the value is rational only for 0, +-1/2, +-1.
      if (std::fmod(d, 30.0) == 0) {
        // NaN marks the irrational entries, such as sin 60; those fall through to the general
        // reduction.
        static constexpr double kNaN = NAN;
        static constexpr double kSin30[12] = {0, 0.5, kNaN, 1, kNaN, 0.5, 0, -0.5, kNaN, -1, kNaN, -0.5};
        // Cosine is read three steps (90 degrees) further on. For cos 60, k = (2 + 12 + 3) % 12 =
        // 5, giving 0.5; for sin -30, k = -1 + 12 = 11, giving -0.5.
        int k = (int(d / 30) % 12 + 12 + (sine ? 0 : 3)) % 12;
        if (!std::isnan(kSin30[k])) return exactly(kSin30[k]);
      }
      // Takes out the nearest multiple of 90 degrees, which leaves at most 45 either way.
      const double q = std::nearbyint(d / 90);
      const double a = (d - 90 * q) * kPiOver180;  // d - 90q exact, |a| <= pi/4
      // For x = 100, q is 1 and a is 10 degrees. Sine gets quadrant 1 and returns cos 10; cosine
      // gets quadrant 2 and returns -sin 10.
      const int quadrant = ((int(q) % 4) + 4 + (sine ? 0 : 1)) % 4;  // cos t = sin(t + 90)
      switch (quadrant) {
        case 0: return libm(std::sin(a));
        case 1: return cosNearOne(a, 1);
        case 2: return libm(-std::sin(a));
        default: return cosNearOne(a, -1);
      }
    }
  }
  return {};
}

// A routine in degrees yields sine and cosine together, in that order; the others yield one value,
// chosen by whether the name contains "cos". In that case the second entry is filler that outputs
// = 1 keeps from being used.
std::array<Function, 2> functionsOf(const Routine& r, size_t& outputs) {
  outputs = r.degrees ? 2 : 1;
  if (r.degrees) return {Function::SinDegrees, Function::CosDegrees};
  return {r.name.find("cos") != std::string_view::npos ? Function::Cos : Function::Sin, Function::Sin};
}

bool isPowerOfTwo(double v) {
  int e;
  // frexp scales the magnitude into [0.5, 1), and only a power of two lands on 0.5 itself: 8 is
  // 0.5 * 2^4.
  return v != 0 && std::fabs(std::frexp(v, &e)) == 0.5;
}

}  // namespace

// The routine's domain is asked about only for normal numbers; zeros and subnormals have classes
// of their own whatever the domain says.
InputClass inputClass(const Routine& r, uint32_t bits) {
  const bool neg = bits >> 31;
  const uint32_t e = (bits >> 23) & 0xFF, m = bits & 0x7FFFFF;
  if (e == 0xFF) return m ? InputClass::NaN : neg ? InputClass::MinusInf : InputClass::PlusInf;
  if (e == 0) return m ? InputClass::Subnormal : neg ? InputClass::MinusZero : InputClass::PlusZero;
  return r.inDomain(std::bit_cast<float>(bits)) ? InputClass::Regular : InputClass::OutOfDomain;
}

std::string_view functionKey(Function f) {
  return f == Function::Sin || f == Function::SinDegrees ? "sin" : "cos";
}

std::string_view functionMeaning(Function f) {
  switch (f) {
    case Function::Sin: return "sin(x), x in radians, correctly rounded to binary32";
    case Function::Cos: return "cos(x), x in radians, correctly rounded to binary32";
    case Function::SinDegrees: return "sin(x), x in degrees, correctly rounded to binary32";
    case Function::CosDegrees: return "cos(x), x in degrees, correctly rounded to binary32";
  }
  return "";
}

// Every result is counted by kind, but binned only when the exact value is finite, and compared
// for the largest error only when the result is finite too. readStats relies on these three
// levels.
void ErrorStats::add(uint32_t arg, uint32_t result, const Verdict& v) {
  ++count;
  ++returned[resultKind(result)];
  if (v.correctlyRounded) ++correctlyRounded;
  if (!v.finiteReference) return;
  ++bins[v.bin];
  if (v.bin == kNotFiniteBin) return;
  // A strict comparison keeps the first argument among equal errors. The starting error is
  // negative, so even an error of 0 is recorded.
  if (v.ulps > ulps.error) ulps = Worst{v.ulps, arg, result, v.reference};
  if (v.absolute > absolute.error) absolute = Worst{v.absolute, arg, result, v.reference};
}

namespace {
void keepWorse(Worst& w, const Worst& o) {
  // On a tie the smaller input wins, so the outcome does not hang on the order in which parts are
  // merged. The test for o.error >= 0 keeps an empty record from replacing another.
  if (o.error > w.error || (o.error >= 0 && o.error == w.error && o.input < w.input)) w = o;
}
}  // namespace

void ErrorStats::combine(const ErrorStats& o) {
  count += o.count;
  correctlyRounded += o.correctlyRounded;
  for (size_t i = 0; i < kUlpBins; ++i) bins[i] += o.bins[i];
  for (size_t i = 0; i < kResultKinds; ++i) returned[i] += o.returned[i];
  keepWorse(ulps, o.ulps);
  keepWorse(absolute, o.absolute);
}

void Accuracy::combine(const Accuracy& o) {
  // Zero outputs marks a tally that has received nothing. Two filled ones must belong to the same
  // routine, since their functions are not compared here.
  if (o.outputs == 0) return;
  if (outputs == 0) {
    *this = o;
    return;
  }
  for (size_t i = 0; i < outputs; ++i)
    for (size_t c = 0; c < kInputClasses; ++c) out[i].classes[c].combine(o.out[i].classes[c]);
  byMpfr += o.byMpfr;
}

struct Judge::Mpfr {
  mpfr_t x, z, d;
  // The argument list is variadic and must end in a null of type mpfr_ptr, hence the cast; the
  // same holds for mpfr_clears.
  Mpfr() { mpfr_inits2(kMpfrBits, x, z, d, (mpfr_ptr)nullptr); }
  ~Mpfr() { mpfr_clears(x, z, d, (mpfr_ptr)nullptr); }
};

// functionsOf writes outputs_ while functions_ is being initialised, so the declaration order of
// the two members matters. The MPFR numbers are allocated once and reused by each call that needs
// them.
Judge::Judge(const Routine& r) : routine_(r), functions_(functionsOf(r, outputs_)), m_(new Mpfr) {}
Judge::~Judge() { delete m_; }

// The cos argument is looked at only when the routine has two outputs.
void Judge::add(Accuracy& a, uint32_t arg, uint32_t result, uint32_t cos) {
  if (a.outputs == 0) {
    a.outputs = outputs_;
    a.functions = functions_;
  }
  const size_t c = size_t(inputClass(routine_, arg));
  for (size_t i = 0; i < outputs_; ++i) {
    const uint32_t y = i == 0 ? result : cos;
    Verdict v = judge(functions_[i], arg, y);
    a.out[i].classes[c].add(arg, y, v);
    a.byMpfr += v.byMpfr;
  }
}

// Subtracts the estimate from the result, scales by ulp(z) and bins the error. Whenever the
// estimate's bound could change the binade or the bin, decideByMpfr takes over.
Verdict Judge::judge(Function f, uint32_t arg, uint32_t result) {
  const float x = std::bit_cast<float>(arg), y = std::bit_cast<float>(result);
  Verdict v;
  // Sine and cosine have no value at an infinity or NaN, so NaN is the only right answer and no
  // error is measured.
  if (!std::isfinite(x)) {
    v.finiteReference = false;
    v.correctlyRounded = std::isnan(y);
    return v;
  }
  const Estimate z = estimate(f, x);
  v.reference = z.hi + z.lo;
  if (!std::isfinite(y)) {
    v.bin = kNotFiniteBin;
    return v;
  }
  // MPFR's exponent of z: 2^(e-1) <= |z| < 2^e.
  long e;
  if (z.exact) {
    // Zero has no exponent, so it takes the clamp of ulpOf, where an ulp is 2^-149. For 1.0 this
    // gives e = 1 and an ulp of 2^-23.
    e = v.reference == 0 ? -125 : std::ilogb(v.reference) + 1;
  } else if (z.lo != 0 && isPowerOfTwo(z.hi) && std::signbit(z.lo) != std::signbit(z.hi)) {
    // For a cosine just under 1, hi is 1 and lo is negative, so e is 0 and the ulp is 2^-24, half
    // of what it is at 1.
    e = std::ilogb(z.hi);  // just below a power of two, by a correction of known sign
  } else {
    int be;
    double m = std::fabs(std::frexp(v.reference, &be)), p = std::ldexp(1.0, be);
    // The ulp doubles across a power of two. If z may lie on either side of one, e is unknown and
    // the estimate cannot be used.
    if ((m - 0.5) * p <= 2 * z.bound || (1 - m) * p <= 2 * z.bound) return decideByMpfr(f, x, y, v);
    e = be;
  }
  // y - z = s + t - lo exactly up to lo's error (two-sum of y and -hi).
  const double yd = y, s = yd - z.hi, yv = s + z.hi, t = (yd - yv) + (-z.hi - (s - yv)), r = t - z.lo;
  // A power of two, so the divisions by it below add no rounding of their own.
  const double u = ulpOf(e);
  // |y - z| = |s| + sign(s) r while r is the smaller; else their sum, rounded once.
  const bool split = std::fabs(r) <= std::fabs(s) / 2;
  const double errHi = split ? std::fabs(s) / u : std::fabs(s + r) / u, errLo = split ? (s < 0 ? -r : r) / u : 0;
  v.absolute = std::fabs(s + r);
  v.ulps = errHi + errLo;
  if (z.exact) {
    // An exact z here is itself a float, so only equality counts as correctly rounded.
    v.bin = v.ulps == 0 ? 0 : binOf(errHi, errLo, 0);
    v.correctlyRounded = v.ulps == 0;
    return v;
  }
  // The estimate's own error, and the rounding of r.
  v.bin = binOf(errHi, errLo, z.bound / u + std::fabs(r / u) * 0x1p-50 + (split ? 0 : errHi * 0x1p-50));
  // With a margin given, bin 0 from binOf means undecided, not an error of zero.
  if (v.bin == 0) return decideByMpfr(f, x, y, v);
  v.correctlyRounded = v.bin == 1;
  return v;
}

// Repeats the judgement at 160 bits and overwrites the reference, errors and bin of the verdict
// passed in.
Verdict Judge::decideByMpfr(Function f, float x, float y, Verdict v) {
  Mpfr& m = *m_;
  mpfr_set_flt(m.x, x, MPFR_RNDN);
  int inexact = 0;  // toward zero: a z just below a power of two stays in its binade
  switch (f) {
    case Function::Sin: inexact = mpfr_sin(m.z, m.x, MPFR_RNDZ); break;
    case Function::Cos: inexact = mpfr_cos(m.z, m.x, MPFR_RNDZ); break;
    // With 360 units to the circle MPFR takes the argument in degrees itself, so neither the
    // reduction nor the rounded pi/180 enters.
    case Function::SinDegrees: inexact = mpfr_sinu(m.z, m.x, 360, MPFR_RNDZ); break;
    case Function::CosDegrees: inexact = mpfr_cosu(m.z, m.x, 360, MPFR_RNDZ); break;
  }
  // Zero is tested first because it has no exponent to ask for; the clamp is that of ulpOf.
  const long e = mpfr_zero_p(m.z) ? -125 : std::max(long(mpfr_get_exp(m.z)), -125L);
  v.reference = mpfr_get_d(m.z, MPFR_RNDN);
  mpfr_set_flt(m.d, y, MPFR_RNDN);
  mpfr_sub(m.d, m.d, m.z, MPFR_RNDN);
  mpfr_abs(m.d, m.d, MPFR_RNDN);
  v.absolute = mpfr_get_d(m.d, MPFR_RNDN);
  // Dividing by ulp(z) = 2^(e-24) is a shift: for z near 0.75, e is 0 and the difference is
  // multiplied by 2^24.
  mpfr_mul_2si(m.d, m.d, 24 - e, MPFR_RNDN);  // in ulps
  v.ulps = mpfr_get_d(m.d, MPFR_RNDN);
  if (mpfr_zero_p(m.d)) {
    v.bin = inexact ? 1 : 0;  // inexact: an error below what 160 bits resolve
  } else if (mpfr_cmp_d(m.d, 0.5) <= 0) {
    v.bin = 1;
  } else {
    v.bin = uint8_t(kLargerBin);
    // Takes the first power of two that is not exceeded: 3.2 ulps passes 1 and 2, stops at b = 2
    // and lands in bin 4.
    for (int b = 0; b <= 32; ++b)
      if (mpfr_cmp_d(m.d, std::ldexp(1.0, b)) <= 0) {
        v.bin = uint8_t(b + 2);
        break;
      }
  }
  // If MPFR had to round, z is no float and the nearest one is within half an ulp; if not, the
  // result must equal z.
  v.correctlyRounded = inexact ? v.bin == 1 : v.bin == 0;
  v.byMpfr = true;
  return v;
}

namespace {

nlohmann::ordered_json worstJson(const Worst& w, const char* key) {
  // A negative error means nothing was compared. It becomes null, which readWorst turns back into
  // an empty record.
  if (w.error < 0) return nullptr;
  return {{key, w.error}, {"input", fmt::format("0x{:08X}", w.input)}, {"result", fmt::format("0x{:08X}", w.result)},
          {"reference", w.reference}};
}

nlohmann::ordered_json statsJson(const ErrorStats& s) {
  nlohmann::ordered_json j;
  j["count"] = s.count;
  j["correctly_rounded"] = s.correctlyRounded;
  j["max_ulp"] = worstJson(s.ulps, "ulps");
  j["max_abs"] = worstJson(s.absolute, "error");
  nlohmann::ordered_json bins = nlohmann::ordered_json::object(), ret = nlohmann::ordered_json::object();
  // Empty bins are left out, and the reader takes an absent key as 0.
  for (size_t b = 0; b < kUlpBins; ++b)
    if (s.bins[b]) bins[binKey(b)] = s.bins[b];
  for (size_t k = 0; k < kResultKinds; ++k)
    if (s.returned[k]) ret[kKindKeys[k]] = s.returned[k];
  j["ulp_histogram"] = bins;
  j["returned"] = ret;
  return j;
}

// Every finite argument in the domain: the regular ones, zeros and subnormals (the figure the
// published tables give for the C library's functions).
ErrorStats finiteInDomain(const OutputAccuracy& o) {
  ErrorStats s;
  for (InputClass c : {InputClass::Regular, InputClass::PlusZero, InputClass::MinusZero, InputClass::Subnormal})
    s.combine(o.classes[size_t(c)]);
  return s;
}

nlohmann::ordered_json summaryJson(const ErrorStats& s) {
  return {{"count", s.count},
          {"correctly_rounded", s.correctlyRounded},
          {"max_ulp", worstJson(s.ulps, "ulps")},
          {"max_abs", worstJson(s.absolute, "error")}};
}

[[noreturn]] void bad(const std::string& field, const std::string& problem) {
  throw std::invalid_argument(fmt::format("{}: {}", field, problem));
}

const nlohmann::json& field(const nlohmann::json& j, const std::string& key, const std::string& path) {
  // The key is checked first because operator[] on a const object must not be given a missing one.
  // The reference returned points into j.
  if (!j.is_object() || !j.contains(key)) bad(path, fmt::format("no field '{}'", key));
  return j[key];
}

uint64_t countAt(const nlohmann::json& j, const std::string& key, const std::string& path) {
  const auto& v = field(j, key, path);
  // Refuses negative numbers as well as fractions and values written like 3.0.
  if (!v.is_number_unsigned()) bad(path + "." + key, fmt::format("{} is not a whole number from 0", v.dump()));
  return v.get<uint64_t>();
}

uint32_t bitsOf(const nlohmann::json& v, const std::string& path) {
  std::string s = v.is_string() ? v.get<std::string>() : std::string();
  // Anything but a string was turned into an empty one and fails on length. Once the digits are
  // checked, stoul has eight hexadecimal digits and cannot throw.
  if (s.size() != 10 || s.compare(0, 2, "0x") != 0 || s.find_first_not_of("0123456789ABCDEF", 2) != std::string::npos)
    bad(path, fmt::format("{} is not a bit pattern \"0xXXXXXXXX\"", v.dump()));
  return uint32_t(std::stoul(s.substr(2), nullptr, 16));
}

Worst readWorst(const nlohmann::json& j, const char* key, const std::string& path) {
  Worst w;
  if (j.is_null()) return w;
  const auto& e = field(j, key, path);
  const auto& r = field(j, "reference", path);
  if (!e.is_number() || e.get<double>() < 0) bad(path + "." + key, fmt::format("{} is not an error >= 0", e.dump()));
  if (!r.is_number()) bad(path + ".reference", fmt::format("{} is not a number", r.dump()));
  w.error = e.get<double>();
  w.input = bitsOf(field(j, "input", path), path + ".input");
  w.result = bitsOf(field(j, "result", path), path + ".result");
  w.reference = r.get<double>();
  return w;
}

// Reads one class's tally and holds it to the rules ErrorStats::add keeps, so an edited or damaged
// file is refused with the path of the field at fault.
ErrorStats readStats(const nlohmann::json& j, const std::string& path, bool finiteReference) {
  ErrorStats s;
  s.count = countAt(j, "count", path);
  s.correctlyRounded = countAt(j, "correctly_rounded", path);
  s.ulps = readWorst(field(j, "max_ulp", path), "ulps", path + ".max_ulp");
  s.absolute = readWorst(field(j, "max_abs", path), "error", path + ".max_abs");
  const std::string hp = path + ".ulp_histogram", rp = path + ".returned";
  const auto& bins = field(j, "ulp_histogram", path);
  if (!bins.is_object()) bad(hp, "not an object");
  uint64_t binned = 0, returned = 0;
  for (const auto& [k, v] : bins.items()) {
    size_t b = 0;
    while (b < kUlpBins && binKey(b) != k) ++b;
    if (b == kUlpBins) bad(hp, fmt::format("'{}' is not a bin (0, 0.5, 1, 2, 4, ... 4294967296, larger, not_finite)", k));
    s.bins[b] = countAt(bins, k, hp);
    binned += s.bins[b];
  }
  const auto& ret = field(j, "returned", path);
  if (!ret.is_object()) bad(rp, "not an object");
  for (const auto& [k, v] : ret.items()) {
    size_t r = 0;
    while (r < kResultKinds && kKindKeys[r] != k) ++r;
    if (r == kResultKinds) bad(rp, fmt::format("'{}' is not a kind of result", k));
    s.returned[r] = countAt(ret, k, rp);
    returned += s.returned[r];
  }
  if (returned != s.count) bad(rp, fmt::format("holds {} results, count says {}", returned, s.count));
  // Arguments without a finite exact value are never binned, so their histogram must be empty.
  if (binned != (finiteReference ? s.count : 0))
    bad(hp, fmt::format("holds {} results, {} expected", binned, finiteReference ? s.count : 0));
  if (s.correctlyRounded > s.count) bad(path + ".correctly_rounded", "more than count");
  // True when some result was finite. With 5 results, all in not_finite, both largest errors must
  // be null; with 4 there, both must be present.
  const bool compared = binned > s.bins[kNotFiniteBin];
  if (compared != (s.ulps.error >= 0) || compared != (s.absolute.error >= 0))
    bad(path, compared ? "no largest error, though results were compared" : "a largest error of no result compared");
  return s;
}

}  // namespace

nlohmann::ordered_json toJson(const Accuracy& a) {
  nlohmann::ordered_json j;
  j["ulp"] = "|y - z| / ulp(z): y the result, z the exact value, ulp(z) = 2^(max(e,-125)-24) for 2^(e-1) <= |z| < 2^e";
  j["decided_by_mpfr"] = a.byMpfr;
  for (size_t i = 0; i < a.outputs; ++i) {
    nlohmann::ordered_json o;
    o["reference"] = functionMeaning(a.functions[i]);
    // Derived from the classes below and written for convenience; accuracyFromJson recomputes it
    // and insists on a match.
    o["finite_in_domain"] = summaryJson(finiteInDomain(a.out[i]));
    for (size_t c = 0; c < kInputClasses; ++c) o[kClassKeys[c]] = statsJson(a.out[i].classes[c]);
    j[std::string(functionKey(a.functions[i]))] = o;
  }
  return j;
}

// Rebuilds a tally for r from toJson's output. Which outputs to expect comes from the routine, not
// the file, and each must account for exactly the given number of calls.
Accuracy accuracyFromJson(const nlohmann::json& j, const Routine& r, uint64_t calls) {
  Accuracy a;
  const std::string p = "accuracy";
  if (!j.is_object()) bad(p, "not an object");
  a.byMpfr = countAt(j, "decided_by_mpfr", p);
  a.functions = functionsOf(r, a.outputs);
  for (size_t i = 0; i < a.outputs; ++i) {
    const std::string key(functionKey(a.functions[i])), op = p + "." + key;
    const auto& o = field(j, key, p);
    for (size_t c = 0; c < kInputClasses; ++c) {
      const bool finiteReference = c != size_t(InputClass::NaN) && c != size_t(InputClass::PlusInf) &&
                                   c != size_t(InputClass::MinusInf);
      a.out[i].classes[c] = readStats(field(o, kClassKeys[c], op), op + "." + kClassKeys[c], finiteReference);
    }
    uint64_t held = 0;
    for (const ErrorStats& s : a.out[i].classes) held += s.count;  // each up to 2^64-1: checked below
    bool wrapped = false;
    // A sum of 64-bit counts can wrap: two classes of 2^63 add up to 0. Refusing a class larger
    // than calls catches that.
    for (const ErrorStats& s : a.out[i].classes) wrapped |= s.count > calls;
    if (wrapped || held != calls) bad(op, fmt::format("its classes hold {} results of {} calls", held, calls));
    // The sum is converted to plain json so that the order of keys plays no part. The errors
    // compare equal because the library writes doubles with enough digits to restore them.
    if (field(o, "finite_in_domain", op) != nlohmann::json(summaryJson(finiteInDomain(a.out[i]))))
      bad(op + ".finite_in_domain", "does not sum up the regular, zero and subnormal arguments");
  }
  return a;
}

}  // namespace rm46::sweep
