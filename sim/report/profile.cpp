/*
 * Charges the cycles of a run to functions, single instructions and cycle-counter brackets by
 * watching the instructions the simulator reports. An observed instruction is mapped to a
 * function, then compared with the one before it to tell calls, returns and jumps apart; this
 * maintains a shadow call stack whose frames yield inclusive time when they are popped or handed
 * on. Exclusive cycles and stalls are added directly as instructions arrive. The observer must be
 * installed before the run, and finish() has to pop the remaining frames before the JSON or the
 * tables are produced, or calls still open lack their inclusive cycles.
 */
#include "report/profile.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace rm46::report {
namespace {

// Return address for the frame the run starts in; being odd, it equals no instruction address.
constexpr uint32_t kNoReturn = 0xFFFFFFFFu;

std::string hex(uint32_t v) { return fmt::format("0x{:08x}", v); }
// Sums from cause 1, so anything counted under index 0 stays out of the totals, as it does in
// causes() and topCauses().
uint64_t total(const uint64_t* s) {
  uint64_t n = 0;
  for (unsigned c = 1; c < timing::kStallCauses; ++c) n += s[c];
  return n;
}
constexpr unsigned kHotPerFunction = 5;
// A name cut to the tables' 28 columns.
std::string clip(const std::string& name) { return name.size() > 28 ? name.substr(0, 27) + "~" : name; }

// Starts from an explicit object so that code without stalls gives {} and not null.
nlohmann::json causes(const uint64_t* s) {
  nlohmann::json j = nlohmann::json::object();
  for (unsigned c = 1; c < timing::kStallCauses; ++c)
    if (s[c]) j[std::string(timing::stallCauseName(static_cast<timing::StallCause>(c)))] = s[c];
  return j;
}

// "interlock 30, mispredict 14": the biggest causes first.
std::string topCauses(const uint64_t* s, unsigned n) {
  std::vector<unsigned> order;
  for (unsigned c = 1; c < timing::kStallCauses; ++c)
    if (s[c]) order.push_back(c);
  // Causes with equal counts come out in no fixed order, since std::sort is not stable.
  std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return s[a] > s[b]; });
  std::string out;
  for (unsigned i = 0; i < order.size() && i < n; ++i) {
    if (i) out += ", ";
    out += fmt::format("{} {}", timing::stallCauseName(static_cast<timing::StallCause>(order[i])), s[order[i]]);
  }
  return out;
}

}  // namespace

Profile::Profile(sim::Simulator& sim) : sim_(sim) {
  // Of the names at one address (a C library's sinf and _sinf) show the plainest.
  for (const sim::Symbol& s : sim_.symbols()) {
    if (!s.function) continue;
    auto [it, fresh] = names_.try_emplace(s.addr, s.name);
    if (!fresh && sim::plainer(s.name, it->second)) it->second = s.name;
  }
  // The callback captures this, so the Profile must stay alive for as long as the simulator may
  // call it.
  sim_.setInstructionObserver([this](uint32_t pc, const timing::InstrTiming& t) { observe(pc, t); });
}

// Returns the index in fns_ of the function holding pc, adding an entry at first sight.
// Straight-line code is answered from the cached range lo_ to hi_, which starts out empty so that
// the first call does the lookup. An address without a symbol becomes a function of its own, named
// by its hex address.
unsigned Profile::functionAt(uint32_t pc) {
  if (pc >= lo_ && pc < hi_) return cur_;
  const sim::Symbol* s = sim_.symbolAt(pc);
  uint32_t key = s ? s->addr : pc;
  auto [it, fresh] = byAddr_.try_emplace(key, static_cast<unsigned>(fns_.size()));
  if (fresh) {
    Function f;
    auto named = s ? names_.find(s->addr) : names_.end();
    f.name = named != names_.end() ? named->second : s ? s->name : fmt::format("0x{:08x}", pc);
    f.addr = key;
    fns_.push_back(std::move(f));
  }
  cur_ = it->second;
  lo_ = key;
  // With a known size the range runs to the symbol's end, otherwise just past pc: for a function
  // at 0x100, pc 0x104 gives 0x100 to 0x120 with size 0x20, but 0x100 to 0x105 with size 0.
  hi_ = s && s->size && pc < s->addr + s->size ? s->addr + s->size : pc + 1;
  if (hi_ <= lo_) hi_ = pc + 1;
  return cur_;
}

void Profile::enter(unsigned fn, uint32_t ret, uint64_t now) {
  stack_.push_back({fn, ret, now});
  ++fns_[fn].calls;
  ++fns_[fn].active;
}

void Profile::leaveTo(size_t depth, uint64_t now) {
  while (stack_.size() > depth) {
    Frame& f = stack_.back();
    Function& fn = fns_[f.fn];
    // Only the outermost frame of a function adds inclusive time. If f starts at 100, calls itself
    // at 150, and the two end at 180 and 200, the inner frame adds nothing and the outer adds 100.
    if (fn.active == 1) fn.inclusive += now - f.start;
    --fn.active;
    stack_.pop_back();
  }
}

// A jump into another function without a call (a tail call, a long-call stub): the frame goes on
// as the new function's.
void Profile::switchTo(unsigned fn, uint64_t now) {
  Frame& f = stack_.back();
  if (f.fn == fn) return;
  Function& old = fns_[f.fn];
  if (old.active == 1) old.inclusive += now - f.start;
  --old.active;
  // The frame's ret is kept, so the new function's return to the original caller still matches
  // this frame.
  f.fn = fn;
  f.start = now;
  ++fns_[fn].calls;
  ++fns_[fn].active;
}

void Profile::observe(uint32_t pc, const timing::InstrTiming& t) {
  uint64_t now = sim_.cycles();                  // after this instruction
  // Calls, returns and jumps are dated here, so the first instruction's cycles fall to the
  // function it belongs to.
  uint64_t before = now - t.cycles;              // when it began
  unsigned fn = functionAt(pc);
  if (!havePrev_) {
    enter(fn, kNoReturn, before);
    havePrev_ = true;
  } else if (pc - prevPc_ != 2 && pc - prevPc_ != 4) {
    // Bit 0 of LR carries the Thumb state and is no part of the address: a 4-byte call at 0x1000
    // leaves 0x1005, which becomes 0x1004 and matches prevPc_ + 4.
    uint32_t lr = prevLr_ & ~1u;
    if (lr == prevPc_ + 2 || lr == prevPc_ + 4) {  // the instruction before set LR to its successor
      enter(fn, lr, before);
    } else {
      // Looks from the top for a frame returning to pc and drops it with everything above, so a
      // return that skips several frames unwinds them all. The bottom frame is never matched,
      // which leaves switchTo() a frame to work on; a branch within one function ends there
      // without effect.
      size_t depth = stack_.size();
      while (depth > 1 && stack_[depth - 1].ret != pc) --depth;
      if (depth > 1) leaveTo(depth - 1, before);
      else switchTo(fn, before);
    }
  }
  prevPc_ = pc;
  prevLr_ = sim_.reg(14);

  Function& f = fns_[fn];
  f.exclusive += t.cycles;
  ++f.instructions;
  f.stall[static_cast<unsigned>(t.cause)] += t.stall;
  cycles_ += t.cycles;
  stall_[static_cast<unsigned>(t.cause)] += t.stall;
  if (sim_.bracketOpen()) {  // opened by this instruction's reading, or before it
    // The number of completed brackets is the index of the open one.
    size_t i = sim_.brackets().size();
    if (timed_.size() <= i) timed_.resize(i + 1);
    Timed& b = timed_[i];
    ++b.instructions;
    b.cycles += t.cycles;
    b.stall[static_cast<unsigned>(t.cause)] += t.stall;
  }
  Instr& in = instrs_[pc];
  ++in.count;
  in.cycles += t.cycles;
  in.stall += t.stall;
  in.byCause[static_cast<unsigned>(t.cause)] += t.stall;
}

void Profile::finish() {
  if (finished_) return;
  finished_ = true;
  // Frames still open are credited up to the final clock.
  leaveTo(0, sim_.cycles());
}

nlohmann::json Profile::json() const {
  std::vector<unsigned> order(fns_.size());
  for (unsigned i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return fns_[a].inclusive > fns_[b].inclusive; });

  // Hot instructions, grouped by the function they belong to.
  std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, const Instr*>>> hot;
  for (const auto& [pc, in] : instrs_) {
    const sim::Symbol* s = sim_.symbolAt(pc);
    // Must be the same key functionAt() uses, symbol address or else pc, or the lookup by f.addr
    // below finds nothing.
    hot[s ? s->addr : pc].push_back({pc, &in});
  }

  nlohmann::json fns = nlohmann::json::array();
  for (unsigned i : order) {
    const Function& f = fns_[i];
    nlohmann::json j{{"name", f.name},         {"addr", hex(f.addr)},         {"calls", f.calls},
                     {"inclusive", f.inclusive}, {"exclusive", f.exclusive}, {"instructions", f.instructions},
                     {"stalls", causes(f.stall)}};
    auto& list = hot[f.addr];
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second->cycles > b.second->cycles; });
    nlohmann::json h = nlohmann::json::array();
    for (size_t k = 0; k < list.size() && k < kHotPerFunction; ++k) {
      const Instr& in = *list[k].second;
      h.push_back({{"pc", hex(list[k].first)}, {"at", sim_.symbolize(list[k].first)}, {"executed", in.count},
                   {"cycles", in.cycles}, {"stalls", causes(in.byCause)}});
    }
    j["hot"] = std::move(h);
    fns.push_back(std::move(j));
  }
  nlohmann::json timed = nlohmann::json::array();
  const std::vector<sim::Bracket>& br = sim_.brackets();
  for (size_t i = 0; i < br.size(); ++i) {
    // timed_ grows only when an instruction is observed inside a bracket, so it can be shorter
    // than the bracket list; the rest count as zero.
    Timed t = i < timed_.size() ? timed_[i] : Timed{};
    timed.push_back({{"bracket", i + 1},
                     {"function", br[i].function.empty() ? nlohmann::json(nullptr) : nlohmann::json(br[i].function)},
                     {"pass", br[i].pass},
                     {"cycles", br[i].cycles},
                     {"instructions", t.instructions},
                     {"instruction_cycles", t.cycles},
                     {"stalls", causes(t.stall)}});
  }
  uint64_t all = sim_.cycles();
  // The min() keeps the unsigned difference from wrapping: 1000 cycles with 900 in instructions
  // gives 100 skipped, and a larger instruction sum gives 0.
  return {{"model", std::string(sim_.timing().name())},
          {"cycles", all},
          {"instruction_cycles", cycles_},
          {"skipped_cycles", all - std::min(all, cycles_)},
          {"stalls", causes(stall_)},
          {"timed", std::move(timed)},
          {"functions", std::move(fns)}};
}

void Profile::writeJson(const std::string& path) const {
  std::ofstream out(path);
  out << json().dump(2) << "\n";
  // One test after writing also catches a failed open, since the stream then stays in its failed
  // state.
  if (!out) throw std::runtime_error("cannot write profile " + path);
}

// One row per routine timed at the same readings: cycles and stalls of each of its brackets.
std::string Profile::timedTable() const {
  const std::vector<sim::Bracket>& br = sim_.brackets();
  if (br.empty()) return "";
  struct Row {
    std::string routine;
    std::vector<uint64_t> cycles, stalls;
    uint64_t byCause[timing::kStallCauses] = {};
  };
  std::vector<Row> rows;
  for (const std::vector<size_t>& group : sim::routineRows(br)) {
    Row& r = rows.emplace_back();
    r.routine = sim::routineOf(br[group[0]]);
    for (size_t i : group) {
      Timed t = i < timed_.size() ? timed_[i] : Timed{};
      r.cycles.push_back(br[i].cycles);
      r.stalls.push_back(total(t.stall));
      for (unsigned c = 1; c < timing::kStallCauses; ++c) r.byCause[c] += t.stall[c];
    }
  }
  // "175 147 147", or the range when there are many
  auto list = [](const std::vector<uint64_t>& v) {
    // Up to five values are listed singly; six calls costing between 147 and 175 cycles show as
    // "147..175".
    if (v.size() > 5) return fmt::format("{}..{}", *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    std::string s;
    for (uint64_t x : v) s += fmt::format("{}{}", s.empty() ? "" : " ", x);
    return s;
  };
  std::string out = fmt::format("  {:<28} {:>7} {:>18} {:>18}  {}\n", "timed routine (brackets)", "calls",
                                "cycles per call", "stalls per call", "by cause, all calls");
  for (const Row& r : rows) {
    out += fmt::format("  {:<28} {:>7} {:>18} {:>18}  {}\n", clip(r.routine), r.cycles.size(), list(r.cycles), list(r.stalls),
                       topCauses(r.byCause, 3));
  }
  return out;
}

std::string Profile::table(unsigned rows) const {
  std::vector<unsigned> order(fns_.size());
  for (unsigned i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return fns_[a].inclusive > fns_[b].inclusive; });
  std::string out = fmt::format("profile ({} timing): {} cycles in instructions, {} of them stalls: {}\n",
                                sim_.timing().name(), cycles_, total(stall_), topCauses(stall_, timing::kStallCauses));
  out += timedTable();
  out += fmt::format("  {:<28} {:>7} {:>12} {:>10} {:>12} {:>9}  {}\n", "function", "calls", "inclusive",
                     "per call", "exclusive", "stalls", "by cause");
  for (unsigned k = 0; k < order.size() && k < rows; ++k) {
    const Function& f = fns_[order[k]];
    uint64_t s = total(f.stall);
    // A function reached only by running on from the code just before it is never entered, so its
    // calls can be 0 and the division needs the guard.
    out += fmt::format("  {:<28} {:>7} {:>12} {:>10} {:>12} {:>9}  {}\n", clip(f.name), f.calls, f.inclusive,
                       f.calls ? f.inclusive / f.calls : 0, f.exclusive, s, topCauses(f.stall, 3));
  }
  return out;
}

}  // namespace rm46::report
