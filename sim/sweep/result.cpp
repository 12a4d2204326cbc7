/*
 * Writes a sweep's result as JSON, reads it back with its fields checked against each other, and
 * adds results up. Stats::combine joins the figures of two disjoint sets of calls; the engine uses
 * it for chunks and threads, merge() for whole results. fromJson() reads in an order where later
 * checks rest on earlier ones: range and step, then the missing ranges, the count, the histogram
 * and last the extremes' inputs. merge() compares the keys, sorts the parts by their first
 * argument and joins them only where each starts one step after the one before.
 */
#include "sweep/result.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "timing/r4f/params.hpp"

namespace rm46::sweep {

std::string hex32(uint32_t v) { return fmt::format("0x{:08X}", v); }

namespace {

// The first kExtremeInputs of two increasing lists of one extreme.
std::vector<uint32_t> firstOf(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> m;
  // std::merge needs both lists sorted and keeps a value found in both twice, so the two sides
  // must come from calls of different arguments.
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(m));
  // Cutting after the merge loses nothing: where each list holds the first inputs of its own side,
  // the first of both together are among them.
  if (m.size() > kExtremeInputs) m.resize(kExtremeInputs);
  return m;
}

// On overflow the wrapped sum has already been stored in the target, so the totals are of no use
// after the throw. The exception carries just the field's name; merge() builds the sentence around
// it.
void addChecked(uint64_t& to, uint64_t v, const char* field) {
  if (__builtin_add_overflow(to, v, &to)) throw std::overflow_error(field);
}

// A bad field of one result: "FILE: FIELD: problem".
struct Bad : std::invalid_argument {
  Bad(const std::string& what, const std::string& field, const std::string& problem)
      : std::invalid_argument(fmt::format("{}: {}: {}", what, field, problem)) {}
};

// Reads the fields of one result, each checked for its type and named when it is wrong.
class Reader {
 public:
  Reader(const nlohmann::json& j, std::string what) : j_(j), what_(std::move(what)) {
    if (!j.is_object()) throw std::invalid_argument(fmt::format("{}: not a sweep result: not a JSON object", what_));
    // The other JSON files the tools write, named as what they are.
    if (!j.contains("function") && j.contains("stop") && j.contains("brackets"))
      throw std::invalid_argument(fmt::format(
          "{} is the report of a run (rm46sim --report), not a sweep result: sweep-merge adds up the results that "
          "rm46sim sweep writes (--json), one per shard of one routine's range",
          what_));
  }
  const std::string& what() const { return what_; }

  // The value at a dotted path such as "cycles.max"; missing is an error naming the path.
  const nlohmann::json& at(const std::string& path) const {
    // Goes down one key per dot: "cycles.max" looks up "cycles", then "max" inside it. contains()
    // is asked first because operator[] on a const json is undefined for an absent key. The error
    // names the full path, even when an outer key is what is absent.
    const nlohmann::json* v = &j_;
    size_t start = 0;
    while (true) {
      size_t dot = path.find('.', start);
      std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      if (!v->is_object() || !v->contains(key))
        throw std::invalid_argument(fmt::format("{}: not a sweep result: no field '{}'", what_, path));
      v = &(*v)[key];
      if (dot == std::string::npos) return *v;
      start = dot + 1;
    }
  }
  std::string text(const std::string& path) const {
    const auto& v = at(path);
    if (!v.is_string()) bad(path, "not a string");
    return v.get<std::string>();
  }
  // A count: a whole number from 0 (a negative one is refused, not wrapped).
  uint64_t count(const std::string& path) const { return count(at(path), path); }
  uint64_t count(const nlohmann::json& v, const std::string& path) const {
    // The parser stores whole numbers from 0 as unsigned, negative ones as signed, and fractions
    // or numbers past 2^64-1 as floating point, so this one type test refuses all the others.
    if (!v.is_number_unsigned()) bad(path, fmt::format("{} is not a whole number from 0 to 2^64-1", v.dump()));
    return v.get<uint64_t>();
  }
  uint32_t bits(const nlohmann::json& v, const std::string& path) const {
    // A value of another type becomes an empty string here, so the size and character tests can be
    // written without a type error. Just the form hex32() writes passes: 0x3F800000 does,
    // 0x3f800000 does not. After that stoul has eight hex digits and cannot fail.
    std::string s = v.is_string() ? v.get<std::string>() : std::string();
    if (!v.is_string() || s.size() != 10 || s[0] != '0' || s[1] != 'x' ||
        s.find_first_not_of("0123456789ABCDEF", 2) != std::string::npos)
      bad(path, fmt::format("{} is not a bit pattern \"0xXXXXXXXX\"", v.dump()));
    return uint32_t(std::stoul(s.substr(2), nullptr, 16));
  }
  uint32_t bits(const std::string& path) const { return bits(at(path), path); }
  const nlohmann::json& array(const std::string& path) const {
    const auto& v = at(path);
    if (!v.is_array()) bad(path, "not an array");
    return v;
  }
  // Does not return, so the code after a failed check may rely on what was checked.
  [[noreturn]] void bad(const std::string& field, const std::string& problem) const { throw Bad(what_, field, problem); }

 private:
  // A reference, not a copy: the JSON must outlive the Reader.
  const nlohmann::json& j_;
  std::string what_;
};

// Arguments of [first, last] in steps of step.
uint64_t argsIn(uint32_t first, uint32_t last, uint32_t step) { return uint64_t(last - first) / step + 1; }

nlohmann::ordered_json rangesJson(const std::vector<ArgRange>& v) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const ArgRange& r : v) a.push_back({hex32(r.first), hex32(r.last)});
  return a;
}

std::string rangesText(const std::vector<ArgRange>& v) {
  std::string s;
  for (const ArgRange& r : v) s += fmt::format("{}{}..{}", s.empty() ? "" : ", ", hex32(r.first), hex32(r.last));
  return s;
}

// The missing ranges of a partial result: increasing, apart, on the range's grid, inside it.
std::vector<ArgRange> readMissing(const Reader& in, const SweepResult& r) {
  std::vector<ArgRange> v;
  const auto& a = in.array("missing");
  const uint32_t step = r.key.step;
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string field = fmt::format("missing[{}]", i);
    if (!a[i].is_array() || a[i].size() != 2) in.bad(field, "not a pair [first, last]");
    ArgRange m{in.bits(a[i][0], field), in.bits(a[i][1], field)};
    // The bounds are tested before the subtractions, which would wrap for a value below the
    // range's start. The step must be nonzero by now; fromJson() checks it before calling this.
    if (m.first > m.last || m.first < r.from || m.last > r.to || (m.first - r.from) % step || (m.last - r.from) % step)
      in.bad(field, fmt::format("{}..{} is not a part of {}..{} in steps of {}", hex32(m.first), hex32(m.last),
                                hex32(r.from), hex32(r.to), hex32(step)));
    // Ranges that touch must be written as one, so each set of missing arguments has a single
    // form. With step 2, after 0x10..0x14 a range from 0x16 is refused and one from 0x18 is
    // accepted. The sum is taken in 64 bits because last plus step can pass 2^32.
    if (!v.empty() && uint64_t(m.first) <= uint64_t(v.back().last) + step)
      in.bad(field, fmt::format("{}..{} does not follow {}..{} with a gap", hex32(m.first), hex32(m.last),
                                hex32(v.back().first), hex32(v.back().last)));
    v.push_back(m);
  }
  return v;
}

bool isMissing(const std::vector<ArgRange>& missing, uint32_t x) {
  return std::any_of(missing.begin(), missing.end(), [x](const ArgRange& m) { return x >= m.first && x <= m.last; });
}

// One extreme's inputs: increasing arguments of the range, timed, as many as the extreme's bin has
// up to kExtremeInputs.
std::vector<uint32_t> readInputs(const Reader& in, const char* key, const SweepResult& r, uint64_t calls) {
  std::vector<uint32_t> v;
  const auto& a = in.array(key);
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string field = fmt::format("{}[{}]", key, i);
    uint32_t x = in.bits(a[i], field);
    if (x < r.from || x > r.to || (x - r.from) % r.key.step || isMissing(r.missing, x))
      in.bad(field, fmt::format("{} is not an argument timed ({}..{} in steps of {}{}{})", hex32(x), hex32(r.from),
                                hex32(r.to), hex32(r.key.step), r.partial() ? " less " : "", rangesText(r.missing)));
    // Strictly increasing, so there are no duplicates and firstOf() can merge the list later.
    if (!v.empty() && x <= v.back()) in.bad(field, fmt::format("{} does not follow {}", hex32(x), hex32(v.back())));
    v.push_back(x);
  }
  // With no calls this demands an empty list.
  if (v.size() != std::min<uint64_t>(calls, kExtremeInputs))
    in.bad(key, fmt::format("{} arguments, but the histogram's bin of that extreme holds {} calls (listed: at most {})",
                            v.size(), calls, kExtremeInputs));
  return v;
}

}  // namespace

void Stats::combine(const Stats& o) {
  // A side without calls changes nothing, and its min and max are not looked at. An empty target
  // takes over the other side whole, so its own starting extremes never mix in.
  if (o.count == 0) return;
  if (count == 0) {
    *this = o;
    return;
  }
  // These sums are made in place: if one overflows, those before it have already changed, and the
  // caller must drop the whole object.
  addChecked(count, o.count, "count");
  addChecked(instructions, o.instructions, "instructions");
  addChecked(nan, o.nan, "special.nan");
  addChecked(infinite, o.infinite, "special.infinite");
  addChecked(outOfDomain, o.outOfDomain, "special.out_of_domain");
  // operator[] makes a bin of 0 for a cycle count not seen here before, and the sum then fills it.
  for (const auto& [cycles, calls] : o.histogram) addChecked(histogram[cycles], calls, "cycles.histogram");
  // The input lists are chosen while min and max still hold this side's old values, so both
  // updates must stay below. With min 40 here, an other min of 38 replaces the list, 40 merges the
  // two lists, and 45 leaves it alone.
  if (o.min < min) minInputs = o.minInputs;
  else if (o.min == min) minInputs = firstOf(minInputs, o.minInputs);
  if (o.max > max) maxInputs = o.maxInputs;
  else if (o.max == max) maxInputs = firstOf(maxInputs, o.maxInputs);
  min = std::min(min, o.min);
  max = std::max(max, o.max);
  accuracy.combine(o.accuracy);
}

nlohmann::ordered_json toJson(const SweepResult& r) {
  const Stats& s = r.stats;
  nlohmann::ordered_json hist = nlohmann::ordered_json::object();
  unsigned __int128 sum = 0;  // of up to 2^64 calls of up to 2^64 cycles
  for (const auto& [cycles, calls] : s.histogram) {
    // JSON keys are strings, so the cycle count is written in decimal. The ordered object keeps
    // the bins in the map's order, by increasing cycles.
    hist[std::to_string(cycles)] = calls;
    sum += (unsigned __int128)cycles * calls;
  }
  auto bits = [](const std::vector<uint32_t>& v) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (uint32_t x : v) a.push_back(hex32(x));
    return a;
  };
  nlohmann::ordered_json j;
  j["function"] = r.key.function;
  j["image"] = r.key.image;
  j["timing"] = r.key.timing;
  // Left out when there are no overrides; fromJson() takes the absent field as an empty list.
  if (!r.key.timingParams.empty()) {
    nlohmann::ordered_json p = nlohmann::ordered_json::object();
    for (const auto& [name, value] : r.key.timingParams) p[name] = value;
    j["timing_params"] = p;
  }
  j["state"] = r.key.state;
  j["from_symbol"] = r.key.fromSymbol;
  j["from"] = hex32(r.from);
  j["to"] = hex32(r.to);
  j["step"] = hex32(r.key.step);
  j["partial"] = r.partial();
  j["missing"] = rangesJson(r.missing);
  j["count"] = s.count;
  // Without calls, min is UINT64_MAX in memory but is written as 0, and the mean is set to 0
  // rather than divided by 0. With bins of 3 calls at 100 cycles and 1 at 104, the sum is 404 and
  // the mean 101.
  j["cycles"] = {{"min", s.count ? s.min : 0},
                 {"max", s.max},
                 {"mean", s.count ? double(sum) / double(s.count) : 0.0},
                 {"histogram", hist}};
  j["max_inputs"] = bits(s.maxInputs);
  j["min_inputs"] = bits(s.minInputs);
  j["special"] = {{"nan", s.nan}, {"infinite", s.infinite}, {"out_of_domain", s.outOfDomain}};
  j["accuracy"] = toJson(s.accuracy);
  j["instructions"] = s.instructions;
  j["wall_seconds"] = r.wallSeconds;
  return j;
}

SweepResult fromJson(const nlohmann::json& j, const std::string& what) {
  const Reader in(j, what);
  SweepResult r;
  r.key.function = in.text("function");
  r.key.image = in.text("image");
  r.key.timing = in.text("timing");
  if (j.contains("timing_params")) {
    const auto& tp = in.at("timing_params");
    if (!tp.is_object()) in.bad("timing_params", "not an object");
    for (const auto& [name, v] : tp.items()) {
      if (!v.is_number_integer()) in.bad("timing_params." + name, "not an integer");
      r.key.timingParams.emplace_back(name, v.get<long long>());
    }
    try {
      // Called for its checks alone: the result is dropped, and what it throws is reported under
      // this field with the file's name.
      timing::r4f::withOverrides(r.key.timingParams);
    } catch (const std::invalid_argument& e) {
      in.bad("timing_params", e.what());
    }
  }
  r.key.state = in.text("state");
  r.key.fromSymbol = in.text("from_symbol");
  r.from = in.bits("from");
  r.to = in.bits("to");
  r.key.step = in.bits("step");
  if (r.key.step == 0) in.bad("step", "0 is not a step");
  // "to" is the last argument itself, not one past it, so it must lie on the grid: from 0x10 in
  // steps of 4, 0x18 is valid and 0x1A is not.
  if (r.from > r.to || (r.to - r.from) % r.key.step != 0)
    in.bad("to", fmt::format("{} is not {} plus a multiple of the step {}", hex32(r.to), hex32(r.from),
                             hex32(r.key.step)));
  const auto& partial = in.at("partial");
  if (!partial.is_boolean()) in.bad("partial", "not true or false");
  r.missing = readMissing(in, r);
  if (partial.get<bool>() != r.partial())
    in.bad("partial", partial.get<bool>() ? "true, but no range is missing" : "false, but ranges are missing");

  Stats& s = r.stats;
  s.count = in.count("count");
  // In 64 bits, as the full range in steps of 1 has 2^32 arguments. The missing ranges are known
  // to lie inside the range and apart, so the subtraction cannot go below 0: 0x0..0xF less
  // 0x4..0x7 leaves 16 - 4 = 12.
  uint64_t expected = argsIn(r.from, r.to, r.key.step);
  for (const ArgRange& m : r.missing) expected -= argsIn(m.first, m.last, r.key.step);
  if (s.count != expected)
    in.bad("count", fmt::format("{}, but {}..{} in steps of {}{}{} is {} arguments", s.count, hex32(r.from),
                                hex32(r.to), hex32(r.key.step), r.partial() ? " less the missing " : "",
                                rangesText(r.missing), expected));

  const auto& hist = in.at("cycles.histogram");
  if (!hist.is_object()) in.bad("cycles.histogram", "not an object");
  uint64_t total = 0;
  for (const auto& [k, v] : hist.items()) {
    const std::string field = "cycles.histogram.\"" + k + "\"";
    // A leading zero is refused because "7" and "07" would name the same bin, and the second would
    // overwrite the first. 2^64-1 has 20 digits, so longer keys cannot fit.
    if (k.empty() || k.size() > 20 || k.find_first_not_of("0123456789") != std::string::npos ||
        (k.size() > 1 && k[0] == '0'))
      in.bad(field, "the key is not a whole number of cycles");
    // strtoull reports overflow through errno and does not clear it on success, so an old ERANGE
    // would otherwise be taken for this key's.
    errno = 0;
    uint64_t cycles = std::strtoull(k.c_str(), nullptr, 10);
    if (errno == ERANGE) in.bad(field, "the key is over 2^64-1 cycles");
    uint64_t calls = in.count(v, field);
    // The first and last bins are taken as the extremes below, which holds only if each bin has
    // calls.
    if (calls == 0) in.bad(field, "a bin of 0 calls");
    s.histogram[cycles] = calls;
    // Checked because a wrapped total could happen to equal the count.
    if (__builtin_add_overflow(total, calls, &total)) in.bad("cycles.histogram", "its calls add up past 2^64-1");
  }
  if (total != s.count) in.bad("cycles.histogram", fmt::format("holds {} calls, count says {}", total, s.count));
  s.min = in.count("cycles.min");
  s.max = in.count("cycles.max");
  if (s.count) {
    uint64_t lo = s.histogram.begin()->first, hi = s.histogram.rbegin()->first;
    if (s.min != lo) in.bad("cycles.min", fmt::format("{}, but the histogram's fastest bin is {}", s.min, lo));
    if (s.max != hi) in.bad("cycles.max", fmt::format("{}, but the histogram's slowest bin is {}", s.max, hi));
    unsigned __int128 sum = 0;
    for (const auto& [cycles, calls] : s.histogram) sum += (unsigned __int128)cycles * calls;
    const auto& mean = in.at("cycles.mean");
    const double m = double(sum) / double(s.count);
    // The tolerance is relative, to allow for rounding in the written number: for a mean of 101 it
    // is about 1e-7. Written as a negated <=, so a comparison with NaN is refused as well.
    if (!mean.is_number() || !(std::fabs(mean.get<double>() - m) <= 1e-9 * m))
      in.bad("cycles.mean", fmt::format("{}, but the histogram's mean is {}", mean.dump(), m));
  } else {
    s.min = UINT64_MAX;  // as of no call: any other result's extreme wins
    s.max = 0;
  }
  // min and max were just matched to the histogram's end bins, so operator[] finds a bin here and
  // does not add one.
  s.maxInputs = readInputs(in, "max_inputs", r, s.count ? s.histogram[s.max] : 0);
  s.minInputs = readInputs(in, "min_inputs", r, s.count ? s.histogram[s.min] : 0);

  s.nan = in.count("special.nan");
  s.infinite = in.count("special.infinite");
  s.outOfDomain = in.count("special.out_of_domain");
  uint64_t special = 0;
  for (auto [field, n] : {std::pair{"special.nan", s.nan}, {"special.infinite", s.infinite},
                          {"special.out_of_domain", s.outOfDomain}}) {
    if (n > s.count) in.bad(field, fmt::format("{} of {} calls", n, s.count));
    special += n;  // three figures up to count each: no wrap
  }
  if (special > s.count)
    in.bad("special", fmt::format("{} NaN, infinite and out-of-domain arguments (each argument is at most one) of {} "
                                  "calls", special, s.count));
  // The accuracy figures are read for a particular routine, so the function's name has to be a
  // known one before they can be.
  if (const Routine* routine = findRoutine(r.key.function)) {
    try {
      s.accuracy = accuracyFromJson(in.at("accuracy"), *routine, s.count);
    } catch (const std::invalid_argument& e) {
      // Thrown again to put the file's name in front, which accuracyFromJson() is not given.
      throw std::invalid_argument(fmt::format("{}: {}", in.what(), e.what()));
    }
  } else {
    in.bad("function", fmt::format("'{}' is not one of {}", r.key.function, routineNames()));
  }
  s.instructions = in.count("instructions");
  if (s.instructions < s.count)
    in.bad("instructions", fmt::format("{} for {} calls (every call executes at least one)", s.instructions, s.count));
  const auto& wall = in.at("wall_seconds");
  if (!wall.is_number() || !(wall.get<double>() >= 0) || !std::isfinite(wall.get<double>()))
    in.bad("wall_seconds", fmt::format("{} is not a time in seconds", wall.dump()));
  r.wallSeconds = wall.get<double>();
  return r;
}

SweepResult merge(std::vector<std::pair<std::string, SweepResult>> parts, bool allowPartial) {
  if (parts.empty()) throw std::invalid_argument("nothing to merge");
  // These refer to the front element, not to a copy, so they serve only until the sort below,
  // which may move another part there.
  const auto& [name0, first] = parts.front();
  auto differ = [&](const char* what, const std::string& a, const std::string& b, const std::string& name) {
    if (a != b)
      throw std::invalid_argument(
          fmt::format("{} and {} are sweeps of different {}: '{}' and '{}'", name0, name, what, a, b));
  };
  // All keys are compared before any range is looked at, so results of different sweeps are
  // reported as such and not as overlapping or apart.
  for (const auto& [name, p] : parts) {
    differ("functions", first.key.function, p.key.function, name);
    differ("images", first.key.image, p.key.image, name);
    differ("timing models", first.key.timing, p.key.timing, name);
    differ("timing parameters", timing::r4f::describe(first.key.timingParams), timing::r4f::describe(p.key.timingParams),
           name);
    differ("states", first.key.state, p.key.state, name);
    differ("snapshots (--from-symbol)", first.key.fromSymbol, p.key.fromSymbol, name);
    differ("steps", hex32(first.key.step), hex32(p.key.step), name);
    if (p.partial() && !allowPartial)
      throw std::invalid_argument(fmt::format(
          "{} is a partial result: its run was interrupted before it timed {}; --allow-partial merges it into a "
          "partial result",
          name, rangesText(p.missing)));
  }
  // Once sorted, comparing neighbours is enough to find each overlap or hole, and the order the
  // parts were given in does not matter.
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.second.from < b.second.from; });
  SweepResult m = parts.front().second;
  const uint64_t step = m.key.step;
  for (size_t i = 1; i < parts.size(); ++i) {
    const auto& [prevName, prev] = parts[i - 1];
    const auto& [name, p] = parts[i];
    if (p.from <= prev.to)
      throw std::invalid_argument(fmt::format("{} ({} to {}) and {} ({} to {}) overlap", prevName, hex32(prev.from),
                                              hex32(prev.to), name, hex32(p.from), hex32(p.to)));
    // In 64 bits, so a part ending at 0xFFFFFFFF has no successor instead of one at 0. In steps of
    // 4, a part ending at 0x1C must be followed by one starting at 0x20.
    if (uint64_t(p.from) != uint64_t(prev.to) + step)
      throw std::invalid_argument(fmt::format("{} ends at {} and {} starts at {}: not adjacent in steps of {}",
                                              prevName, hex32(prev.to), name, hex32(p.from), hex32(m.key.step)));
    // A warm sweep goes back to the snapshot's timing state every kBlock arguments, counted from
    // its own start. The parts equal one run over the whole range only if each starts where that
    // run would begin a block. The distance is in arguments: in steps of 4, 0x1000 is argument
    // 1024 from 0.
    if (m.key.state == "warm" && (uint64_t(p.from - m.from) / step) % kBlock != 0)
      throw std::invalid_argument(fmt::format(
          "{} starts at {}, not at a block of {} warm calls from {}: its calls began with other predictor state",
          name, hex32(p.from), kBlock, hex32(m.from)));
    // A failed combine() leaves m half added up, but the throw below leaves the function and m
    // with it.
    try {
      m.stats.combine(p.stats);
    } catch (const std::overflow_error& e) {
      std::string before;
      for (size_t k = 0; k < i; ++k) before += (k ? ", " : "") + parts[k].first;
      throw std::invalid_argument(
          fmt::format("{}: {}: its sum with the results before passes 2^64-1 ({})", name, e.what(), before));
    }
    for (const ArgRange& r : p.missing) {
      // A gap that runs across the seam becomes one range: at step 1, 0x8..0xF at the end of one
      // part and 0x10..0x13 at the start of the next give 0x8..0x13. readMissing() would refuse
      // the two written separately.
      if (!m.missing.empty() && uint64_t(m.missing.back().last) + step == r.first) m.missing.back().last = r.last;
      else m.missing.push_back(r);
    }
    m.to = p.to;
    // The sum of the parts' times, which is more than the time that passed if they ran side by
    // side.
    m.wallSeconds += p.wallSeconds;
  }
  return m;
}

}  // namespace rm46::sweep
