#include "sweep/result.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "timing/r4f/params.hpp"

namespace rm46::sweep {

std::string hex32(uint32_t v) { return fmt::format("0x{:08X}", v); }

namespace {

// The first kExtremeInputs of two increasing lists of one extreme.
std::vector<uint32_t> firstOf(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> m;
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(m));
  if (m.size() > kExtremeInputs) m.resize(kExtremeInputs);
  return m;
}

uint32_t parseBits(const nlohmann::json& j, const char* key, const std::string& what) {
  const auto& v = j.at(key);
  std::string s = v.get<std::string>();
  if (s.size() != 10 || s[0] != '0' || s[1] != 'x' ||
      s.find_first_not_of("0123456789ABCDEF", 2) != std::string::npos)
    throw std::invalid_argument(fmt::format("{}: '{}' is not a bit pattern 0xXXXXXXXX: '{}'", what, key, s));
  return uint32_t(std::stoul(s.substr(2), nullptr, 16));
}

std::vector<uint32_t> parseInputs(const nlohmann::json& j, const char* key, const std::string& what) {
  std::vector<uint32_t> v;
  for (const auto& e : j.at(key)) {
    nlohmann::json one = {{"x", e}};
    v.push_back(parseBits(one, "x", what + " " + key));
  }
  return v;
}

}  // namespace

void Stats::combine(const Stats& o) {
  if (o.count == 0) return;
  if (count == 0) {
    *this = o;
    return;
  }
  count += o.count;
  instructions += o.instructions;
  nan += o.nan;
  infinite += o.infinite;
  outOfDomain += o.outOfDomain;
  if (o.histogram.size() > histogram.size()) histogram.resize(o.histogram.size());
  for (size_t i = 0; i < o.histogram.size(); ++i) histogram[i] += o.histogram[i];
  if (o.min < min) minInputs = o.minInputs;
  else if (o.min == min) minInputs = firstOf(minInputs, o.minInputs);
  if (o.max > max) maxInputs = o.maxInputs;
  else if (o.max == max) maxInputs = firstOf(maxInputs, o.maxInputs);
  min = std::min(min, o.min);
  max = std::max(max, o.max);
}

nlohmann::ordered_json toJson(const SweepResult& r) {
  const Stats& s = r.stats;
  nlohmann::ordered_json hist = nlohmann::ordered_json::object();
  uint64_t sum = 0;
  for (size_t c = 0; c < s.histogram.size(); ++c) {
    if (!s.histogram[c]) continue;
    hist[std::to_string(c)] = s.histogram[c];
    sum += c * s.histogram[c];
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
  if (!r.key.timingParams.empty()) {
    nlohmann::ordered_json p = nlohmann::ordered_json::object();
    for (const auto& [name, value] : r.key.timingParams) p[name] = value;
    j["timing_params"] = p;
  }
  j["state"] = r.key.state;
  j["from"] = hex32(r.from);
  j["to"] = hex32(r.to);
  j["step"] = hex32(r.key.step);
  j["count"] = s.count;
  j["cycles"] = {{"min", s.min}, {"max", s.max}, {"mean", s.count ? double(sum) / double(s.count) : 0.0},
                 {"histogram", hist}};
  j["max_inputs"] = bits(s.maxInputs);
  j["min_inputs"] = bits(s.minInputs);
  j["special"] = {{"nan", s.nan}, {"infinite", s.infinite}, {"out_of_domain", s.outOfDomain}};
  j["instructions"] = s.instructions;
  j["wall_seconds"] = r.wallSeconds;
  return j;
}

SweepResult fromJson(const nlohmann::json& j, const std::string& what) {
  try {
    SweepResult r;
    r.key.function = j.at("function").get<std::string>();
    r.key.image = j.at("image").get<std::string>();
    r.key.timing = j.at("timing").get<std::string>();
    if (j.contains("timing_params"))
      for (const auto& [name, v] : j.at("timing_params").items()) r.key.timingParams.emplace_back(name, v.get<long long>());
    r.key.state = j.at("state").get<std::string>();
    r.from = parseBits(j, "from", what);
    r.to = parseBits(j, "to", what);
    r.key.step = parseBits(j, "step", what);
    Stats& s = r.stats;
    s.count = j.at("count").get<uint64_t>();
    const auto& c = j.at("cycles");
    s.min = c.at("min").get<uint64_t>();
    s.max = c.at("max").get<uint64_t>();
    uint64_t total = 0;
    for (const auto& [k, v] : c.at("histogram").items()) {
      size_t used = 0;
      uint64_t cyc = std::stoull(k, &used);
      if (used != k.size() || cyc > 100'000'000) throw std::invalid_argument("histogram key '" + k + "'");
      if (cyc >= s.histogram.size()) s.histogram.resize(cyc + 1);
      s.histogram[cyc] = v.get<uint64_t>();
      total += s.histogram[cyc];
    }
    if (total != s.count)
      throw std::invalid_argument(fmt::format("the histogram holds {} calls, count says {}", total, s.count));
    s.maxInputs = parseInputs(j, "max_inputs", what);
    s.minInputs = parseInputs(j, "min_inputs", what);
    const auto& sp = j.at("special");
    s.nan = sp.at("nan").get<uint64_t>();
    s.infinite = sp.at("infinite").get<uint64_t>();
    s.outOfDomain = sp.at("out_of_domain").get<uint64_t>();
    s.instructions = j.at("instructions").get<uint64_t>();
    r.wallSeconds = j.at("wall_seconds").get<double>();
    if (r.key.step == 0 || r.from > r.to || (r.to - r.from) % r.key.step != 0 ||
        uint64_t(r.to - r.from) / r.key.step + 1 != s.count)
      throw std::invalid_argument(fmt::format("from {} to {} in steps of {} is not {} arguments", hex32(r.from),
                                              hex32(r.to), hex32(r.key.step), s.count));
    return r;
  } catch (const std::invalid_argument& e) {
    if (std::string_view(e.what()).starts_with(what)) throw;
    throw std::invalid_argument(fmt::format("{}: not a sweep result: {}", what, e.what()));
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument(fmt::format("{}: not a sweep result: {}", what, e.what()));
  }
}

SweepResult merge(std::vector<std::pair<std::string, SweepResult>> parts) {
  if (parts.empty()) throw std::invalid_argument("nothing to merge");
  const auto& [name0, first] = parts.front();
  auto differ = [&](const char* what, const std::string& a, const std::string& b, const std::string& name) {
    if (a != b)
      throw std::invalid_argument(
          fmt::format("{} and {} are sweeps of different {}: '{}' and '{}'", name0, name, what, a, b));
  };
  for (const auto& [name, p] : parts) {
    differ("functions", first.key.function, p.key.function, name);
    differ("images", first.key.image, p.key.image, name);
    differ("timing models", first.key.timing, p.key.timing, name);
    differ("timing parameters", timing::r4f::describe(first.key.timingParams), timing::r4f::describe(p.key.timingParams),
           name);
    differ("states", first.key.state, p.key.state, name);
    differ("steps", hex32(first.key.step), hex32(p.key.step), name);
  }
  std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.second.from < b.second.from; });
  SweepResult m = parts.front().second;
  const uint64_t step = m.key.step;
  for (size_t i = 1; i < parts.size(); ++i) {
    const auto& [prevName, prev] = parts[i - 1];
    const auto& [name, p] = parts[i];
    if (p.from <= prev.to)
      throw std::invalid_argument(fmt::format("{} ({} to {}) and {} ({} to {}) overlap", prevName, hex32(prev.from),
                                              hex32(prev.to), name, hex32(p.from), hex32(p.to)));
    if (uint64_t(p.from) != uint64_t(prev.to) + step)
      throw std::invalid_argument(fmt::format("{} ends at {} and {} starts at {}: not adjacent in steps of {}",
                                              prevName, hex32(prev.to), name, hex32(p.from), hex32(m.key.step)));
    if (m.key.state == "warm" && (uint64_t(p.from - m.from) / step) % kBlock != 0)
      throw std::invalid_argument(fmt::format(
          "{} starts at {}, not at a block of {} warm calls from {}: its calls began with other predictor state",
          name, hex32(p.from), kBlock, hex32(m.from)));
    m.stats.combine(p.stats);
    m.to = p.to;
    m.wallSeconds += p.wallSeconds;
  }
  return m;
}

}  // namespace rm46::sweep
