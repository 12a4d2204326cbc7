#pragma once
// A sweep's result: the distribution of cycles over the arguments timed, the first arguments
// attaining the extremes, the special arguments. Results of adjacent ranges merge into exactly the
// result of one run over both (every part but the wall time).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sweep/accuracy.hpp"
#include "sweep/routines.hpp"
#include "timing/model.hpp"

namespace rm46::sweep {

inline constexpr size_t kExtremeInputs = 16;  // arguments listed per extreme
// Warm calls carry the predictors within blocks of this many arguments, counted from the start
// of the range; each block starts from the snapshot. Threads and shards split at block bounds.
inline constexpr uint64_t kBlock = 4096;

// What the calls of one thread, or one range, amount to. add() takes arguments in increasing
// order; combine() takes results of disjoint sets of arguments in any order.
struct Stats {
  uint64_t count = 0, instructions = 0;
  uint64_t nan = 0, infinite = 0, outOfDomain = 0;
  uint64_t min = UINT64_MAX, max = 0;
  std::vector<uint32_t> minInputs, maxInputs;  // increasing, at most kExtremeInputs
  std::map<uint64_t, uint64_t> histogram;      // cycles -> calls; sparse, as read results may name any key
  Accuracy accuracy;                           // of the results, counted beside add()

  Stats() { minInputs.reserve(kExtremeInputs); maxInputs.reserve(kExtremeInputs); }
  void add(uint32_t arg, uint64_t cycles, uint64_t instrs, ArgClass c) {
    ++count;
    instructions += instrs;
    if (c == ArgClass::NaN) ++nan;
    else if (c == ArgClass::Infinite) ++infinite;
    else if (c == ArgClass::OutOfDomain) ++outOfDomain;
    ++histogram[cycles];
    if (cycles < min) {
      min = cycles;
      minInputs.clear();
    }
    if (cycles == min && minInputs.size() < kExtremeInputs) minInputs.push_back(arg);
    if (cycles > max || count == 1) {
      max = cycles;
      maxInputs.clear();
    }
    if (cycles == max && maxInputs.size() < kExtremeInputs) maxInputs.push_back(arg);
  }
  // Throws std::overflow_error naming the field whose sum does not fit in 64 bits.
  void combine(const Stats& o);
};

// The identity of a sweep; results merge only when these agree.
struct SweepKey {
  std::string function, image, timing, state, fromSymbol;
  timing::ParamOverrides timingParams;  // empty: the model's defaults (and no field in the JSON)
  uint32_t step = 1;
};

// Arguments [first, last] (bit patterns, in steps of the sweep's step).
struct ArgRange {
  uint32_t first = 0, last = 0;
  bool operator==(const ArgRange&) const = default;
};

struct SweepResult {
  SweepKey key;
  uint32_t from = 0, to = 0;   // the range asked for
  std::vector<ArgRange> missing;  // not timed (the run was interrupted), increasing; empty: complete
  Stats stats;                 // of the arguments timed
  double wallSeconds = 0;
  bool partial() const { return !missing.empty(); }
};

nlohmann::ordered_json toJson(const SweepResult& r);
// Throws std::invalid_argument naming `what` (a file name) and the field at fault: every figure is
// checked against the others (extremes against the histogram, totals against the count, extreme
// inputs against the range).
SweepResult fromJson(const nlohmann::json& j, const std::string& what);
// Throws std::invalid_argument when the results are of different sweeps, overlap, leave a gap or
// add up to more than 64 bits hold.
// A partial part is refused unless allowPartial; the result then lists every part's missing ranges.
SweepResult merge(std::vector<std::pair<std::string, SweepResult>> parts, bool allowPartial = false);

std::string hex32(uint32_t v);  // "0x%08X"

}  // namespace rm46::sweep
