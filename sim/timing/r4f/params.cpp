// Parameters by name: the table of names and ranges, overrides applied to the defaults, and the
// parameters file of --timing-params.
#include "timing/r4f/params.hpp"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace rm46::timing::r4f {
namespace {

// One entry per name: its range and how to read and write it in a Params.
struct Slot {
  // get and set are null for entries of the FP table. That is how the free functions get and set
  // below know to go through fpRef.
  ParamInfo info;
  long long (*get)(const Params&);
  void (*set)(Params&, long long);
};

// Expanded from the class list itself; buildSlots uses one index for both this array and
// kFpTiming, so the two must keep the same order.
constexpr const char* kFpNames[] = {
#define RM46_FP_NAME(name, ...) #name,
    RM46_R4F_FP_CLASSES(RM46_FP_NAME)
#undef RM46_FP_NAME
};

// The FP table's columns, in the order of docs/timing-model.md §3.9.
struct FpColumn {
  const char* name;
  // Both ends of the range are allowed values.
  long long lo, hi;
  uint8_t FpTiming::*u8;  // null for `pairs`
};
// The order of the rows is part of the slot numbering: buildSlots walks them in turn and fpRef
// finds a column by its remainder.
constexpr FpColumn kFpColumns[] = {{"issue", 1, kFpIssueMax, &FpTiming::issue},
                                   {"toEarly", 1, kFpDistanceMax, &FpTiming::toEarly},
                                   {"toVmov", 1, kFpDistanceMax, &FpTiming::toVmov},
                                   {"toAcc", 1, kFpDistanceMax, &FpTiming::toAcc},
                                   {"pairs", 0, 1, nullptr}};

// Scalars must come first and the FP table after them, class by class, because fpRef recovers
// class and column from the position alone. The default-constructed Params supplies the default of
// each entry.
std::vector<Slot> buildSlots() {
  const Params d;
  std::vector<Slot> v;
#define RM46_PARAM_SLOT(type, name, def, lo, hi)                                               \
  v.push_back({{#name, lo, hi, static_cast<long long>(d.name)},                                 \
               [](const Params& p) { return static_cast<long long>(p.name); },                  \
               [](Params& p, long long x) { p.name = static_cast<type>(x); }});
  RM46_R4F_SCALAR_PARAMS(RM46_PARAM_SLOT)
#undef RM46_PARAM_SLOT
  // The FP table by class and column: captureless accessors cannot carry the indices, so the
  // table's entries are found again by name in get/set below (fpSlot).
  for (unsigned c = 0; c < kFpClasses; ++c)
    for (const FpColumn& col : kFpColumns) {
      const FpTiming& t = d.kFpTiming[c];
      long long def = col.u8 ? t.*col.u8 : t.pairs;
      v.push_back({{fmt::format("kFpTiming.{}.{}", kFpNames[c], col.name), col.lo, col.hi, def}, nullptr, nullptr});
    }
  return v;
}

// Built on first use and unchanged afterwards, so indices and references into it stay valid.
const std::vector<Slot>& slots() {
  static const std::vector<Slot> s = buildSlots();
  return s;
}

// The FP entry an index into slots() past the scalars names.
struct FpRef {
  unsigned cls;
  const FpColumn* col;
};
// Inverts the order of buildSlots. With five columns, the slot 7 past the scalars is class 1 (7 /
// 5) and column 2 (7 % 5), which is toVmov. An index below scalars would wrap around, so callers
// test the accessor first.
FpRef fpRef(size_t index, size_t scalars) {
  size_t k = index - scalars, n = std::size(kFpColumns);
  return {static_cast<unsigned>(k / n), &kFpColumns[k % n]};
}

// Expands the same list as buildSlots with a bare increment, so the count follows the list when a
// parameter is added.
size_t scalarCount() {
  size_t n = 0;
#define RM46_PARAM_COUNT(...) ++n;
  RM46_R4F_SCALAR_PARAMS(RM46_PARAM_COUNT)
#undef RM46_PARAM_COUNT
  return n;
}

// Never returns a missing index: an unknown name throws, so callers can use the result directly.
size_t indexOf(const std::string& name) {
  const auto& s = slots();
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i].info.name == name) return i;
  throw std::invalid_argument(fmt::format(
      "unknown timing parameter '{}' (the names are those of docs/timing-model.md, e.g. kDirectMispredict or "
      "kFpTiming.Cvt.toEarly)",
      name));
}

long long get(const Params& p, size_t i) {
  const Slot& s = slots()[i];
  if (s.get) return s.get(p);
  FpRef r = fpRef(i, scalarCount());
  const FpTiming& t = p.kFpTiming[r.cls];
  return r.col->u8 ? t.*(r.col->u8) : t.pairs;
}

// Does no range check and narrows the value to the field's type; withOverrides compares it with
// the slot's limits before calling.
void set(Params& p, size_t i, long long x) {
  const Slot& s = slots()[i];
  if (s.set) return s.set(p, x);
  FpRef r = fpRef(i, scalarCount());
  FpTiming& t = p.kFpTiming[r.cls];
  if (r.col->u8) t.*(r.col->u8) = static_cast<uint8_t>(x);
  else t.pairs = x != 0;
}

}  // namespace

const std::vector<ParamInfo>& paramTable() {
  static const std::vector<ParamInfo> t = [] {
    std::vector<ParamInfo> v;
    for (const Slot& s : slots()) v.push_back(s.info);
    return v;
  }();
  return t;
}

// Starts from the defaults and applies the entries in order, so the last one wins when a name is
// repeated. Any bad entry throws and no Params is returned.
Params withOverrides(const Overrides& o) {
  Params p;
  for (const auto& [name, value] : o) {
    size_t i = indexOf(name);
    const ParamInfo& in = slots()[i].info;
    if (value < in.lo || value > in.hi)
      throw std::invalid_argument(
          fmt::format("timing parameter {} = {} is out of range [{}, {}]", name, value, in.lo, in.hi));
    set(p, i, value);
  }
  // Checked once all overrides are in, since a range cannot express it. 8 & 7 is 0 and passes; 12
  // & 11 is 8 and throws.
  if (p.kHistoryEntries & (p.kHistoryEntries - 1))
    throw std::invalid_argument(fmt::format("timing parameter kHistoryEntries = {} is not a power of 2", p.kHistoryEntries));
  return p;
}

long long paramValue(const Params& p, const std::string& name) { return get(p, indexOf(name)); }

// Returns the overrides and not a Params, so the caller still has to apply them. Every failure is
// an invalid_argument that starts with the path.
Overrides readParamsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument(fmt::format("{}: cannot read the timing parameters file", path));
  std::stringstream ss;
  ss << in.rdbuf();
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(ss.str());
  } catch (const nlohmann::json::parse_error& e) {
    throw std::invalid_argument(fmt::format("{}: not JSON ({})", path, e.what()));
  }
  if (!j.is_object())
    throw std::invalid_argument(fmt::format("{}: expected one JSON object of parameter name: integer", path));
  Overrides o;
  for (const auto& [name, v] : j.items()) {
    long long x;
    // true and false are taken as 1 and 0, which suits the pairs columns. A number written with a
    // fraction, even 2.0, is rejected.
    if (v.is_boolean()) x = v.get<bool>() ? 1 : 0;
    else if (v.is_number_integer()) x = v.get<long long>();
    else throw std::invalid_argument(fmt::format("{}: {} is {}, expected an integer", path, name, v.dump()));
    o.emplace_back(name, x);
  }
  try {
    // Called only for its checks and the result is dropped: a bad name or value is then reported
    // here, where the file's path can still be added.
    withOverrides(o);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(fmt::format("{}: {}", path, e.what()));
  }
  return o;
}

// Gives text such as "kHistoryEntries 8, kFpTiming.Cvt.issue 2", in the order of the overrides,
// and an empty string when there are none.
std::string describe(const Overrides& o) {
  std::string s;
  for (const auto& [name, value] : o) s += fmt::format("{}{} {}", s.empty() ? "" : ", ", name, value);
  return s;
}

}  // namespace rm46::timing::r4f
