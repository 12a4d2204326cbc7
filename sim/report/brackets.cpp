#include "report/brackets.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>

namespace rm46::sim {

void BracketRecorder::counterRead(uint32_t v, uint32_t pc, uint32_t lr, uint32_t sp, uint32_t mode, uint64_t executed,
                                  uint64_t serialBytes) {
  if (!open_) {
    open_ = true;
    current_ = Bracket{};
    current_.first = v;
    current_.firstPc = pc;
    current_.firstLr = lr;
    firstExecuted_ = executed;
    flash_ = false;
    pending_.clear();
    return;
  }
  current_.second = v;
  current_.secondPc = pc;
  current_.secondLr = lr;
  current_.cycles = v - current_.first;
  current_.flashTouched = flash_;
  current_.firstFlashAddr = flash_ ? flashAddr_ : 0;
  current_.flashFetch = flash_ && flashFetch_;
  current_.instructions = executed - firstExecuted_;
  current_.serialAt = serialBytes;
  // The caller's depth: a call that returns to the second reading's LR made that reading (unless
  // the reading is that return address itself, taken inline), and its SP is the caller's; calls
  // made deeper in run on a lower SP, since a function that calls must first save LR. Without such
  // a call the reading was taken inline and its own SP is the caller's.
  size_t n = pending_.size();
  uint32_t callerSp = sp, callerMode = mode;
  if (n && pending_[n - 1].ret == lr && pc != lr) {
    callerSp = pending_[n - 1].sp;
    callerMode = pending_[n - 1].mode;
    --n;
  }
  for (size_t i = 0; i < n; ++i)
    if (pending_[i].mode == callerMode && pending_[i].sp >= callerSp)
      current_.calls.push_back({pending_[i].site, pending_[i].target, ""});
  pending_.clear();
  brackets_.push_back(current_);
  open_ = false;
  finished_ = false;
}

bool plainer(const std::string& a, const std::string& b) {
  return std::make_pair(a.find_first_not_of('_'), a.size()) < std::make_pair(b.find_first_not_of('_'), b.size());
}

std::string functionName(const SymbolTable& symbols, uint32_t addr) {
  const std::vector<Symbol>& all = symbols.all();
  auto it = std::lower_bound(all.begin(), all.end(), addr, [](const Symbol& s, uint32_t a) { return s.addr < a; });
  std::string best;
  for (; it != all.end() && it->addr == addr; ++it)
    if (it->function && !it->name.empty() && (best.empty() || plainer(it->name, best))) best = it->name;
  return best;
}

namespace {

// Where a long-branch veneer at addr goes: LDR pc, [pc, #-4] (ARM) or LDR.W pc, [pc] (Thumb-2),
// each followed by the destination word; addr itself when it is no such veneer.
uint32_t throughVeneers(uint32_t addr, const std::function<std::optional<uint32_t>(uint32_t)>& word) {
  for (int hops = 0; hops < 4; ++hops) {
    std::optional<uint32_t> w = word(addr);
    if (!w) break;
    std::optional<uint32_t> to;
    if (*w == 0xE51FF004u) to = word(addr + 4);
    else if (*w == 0xF000F8DFu) to = word((addr + 4) & ~3u);  // halfwords F8DF F000, little-endian
    if (!to) break;
    addr = *to & ~1u;
  }
  return addr;
}

// Does `line` carry `value` as a number of its own (not part of a longer number, nor of a
// fraction such as 1.234500), sent from byte `from` of the line on?
bool carries(std::string_view line, uint32_t value, size_t from) {
  std::string v = std::to_string(value);
  auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
  for (size_t at = line.find(v, from); at != std::string_view::npos; at = line.find(v, at + 1)) {
    bool before = at > 0 && numeric(line[at - 1]);
    bool after = at + v.size() < line.size() && numeric(line[at + v.size()]);
    if (!before && !after) return true;
  }
  return false;
}

struct Line {
  size_t end;  // offset one past its last byte, line end included
  std::string_view text;
};

std::vector<Line> linesOf(std::string_view serial) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < serial.size()) {
    size_t nl = serial.find('\n', start);
    size_t end = nl == std::string_view::npos ? serial.size() : nl + 1;
    std::string_view t = serial.substr(start, end - start);
    while (!t.empty() && (t.front() == '\r' || t.front() == '\n')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
    lines.push_back({end, t});
    start = end;
  }
  return lines;
}

// Lines searched for a bracket's count, from the one being sent at its second reading.
constexpr size_t kLinesSearched = 64;

void name(std::vector<Bracket>& brackets, const SymbolTable& symbols, std::string_view serial,
          const std::function<std::optional<uint32_t>(uint32_t)>& word) {
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, unsigned> passes;
  std::vector<Line> lines = linesOf(serial);
  for (Bracket& b : brackets) {
    b.function.clear();
    for (BracketCall& c : b.calls) {
      c.target = throughVeneers(c.target, word);
      c.name = functionName(symbols, c.target);
      if (!b.function.empty()) b.function += " + ";
      b.function += c.name.empty() ? fmt::format("0x{:08x}", c.target) : c.name;
    }
    b.pass = ++passes[{b.firstPc, b.secondPc, b.firstLr, b.secondLr}];
    // The count is printed after the second reading: a line still being sent then (the driver
    // returns before its last bytes have left the transmitter) may hold it only in what came later.
    auto from = std::upper_bound(lines.begin(), lines.end(), b.serialAt, [](size_t at, const Line& l) { return at < l.end; });
    b.line = 0;
    b.lineText.clear();
    for (auto l = from; l != lines.end() && l - from < ptrdiff_t(kLinesSearched); ++l) {
      size_t start = size_t(l->text.data() - serial.data());
      if (carries(l->text, b.cycles, b.serialAt > start ? size_t(b.serialAt - start) : 0)) {
        b.line = unsigned(l - lines.begin()) + 1;
        b.lineText = std::string(l->text);
        break;
      }
    }
  }
}

}  // namespace

void BracketRecorder::finish(const SymbolTable& symbols, std::string_view serial,
                             const std::function<std::optional<uint32_t>(uint32_t)>& word) {
  name(brackets_, symbols, serial, word);
  finished_ = true;
}

std::vector<Bracket> BracketRecorder::namedSoFar(const SymbolTable& symbols, std::string_view serial,
                                                 const std::function<std::optional<uint32_t>(uint32_t)>& word) const {
  std::vector<Bracket> named = brackets_;
  size_t nl = serial.rfind('\n');
  name(named, symbols, serial.substr(0, nl == std::string_view::npos ? 0 : nl + 1), word);
  return named;
}

std::string routineOf(const Bracket& b) { return b.function.empty() ? "(no call)" : b.function; }

std::vector<std::vector<size_t>> routineRows(const std::vector<Bracket>& brackets) {
  std::vector<std::vector<size_t>> rows;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, std::string>, size_t> rowOf;
  for (size_t i = 0; i < brackets.size(); ++i) {
    const Bracket& b = brackets[i];
    auto [it, fresh] = rowOf.try_emplace({b.firstPc, b.secondPc, b.firstLr, b.secondLr, b.function}, rows.size());
    if (fresh) rows.emplace_back();
    rows[it->second].push_back(i);
  }
  return rows;
}

namespace {

std::string passList(const std::vector<unsigned>& passes) {
  std::string out = passes.size() == 1 ? "pass " : "passes ";
  for (size_t i = 0; i < passes.size(); ++i) out += fmt::format("{}{}", i ? "," : "", passes[i]);
  return out;
}

// Columns of one pass each up to this many passes; beyond, the range and the last count.
constexpr unsigned kPassColumns = 5;

}  // namespace

std::string bracketTable(const std::vector<Bracket>& brackets, const SymbolTable& symbols, bool verbose,
                         const std::optional<BracketRecorder::Open>& open) {
  struct Row {
    std::string routine;
    std::vector<const Bracket*> runs;
  };
  std::vector<Row> rows;
  unsigned maxPass = 0;
  for (const std::vector<size_t>& group : routineRows(brackets)) {
    rows.push_back({routineOf(brackets[group[0]]), {}});
    for (size_t i : group) rows.back().runs.push_back(&brackets[i]);
    maxPass = std::max(maxPass, unsigned(group.size()));
  }
  size_t width = 12;
  for (Row& r : rows) {
    if (r.routine.size() > 32) r.routine = r.routine.substr(0, 31) + "~";
    width = std::max(width, r.routine.size());
  }
  std::string out = fmt::format("  cycle-counter brackets: {}{}, cycles by pass{}\n", brackets.size(),
                                open ? " and 1 open" : "", verbose ? "" : " (--verbose: each bracket)");
  // Not yet a row: its routine is known at its second reading.
  std::string openLine =
      open ? fmt::format("    #{} open: first reading {} at {}, returning to {}; {} instructions so far\n",
                         brackets.size() + 1, open->first, symbols.symbolize(open->firstPc),
                         symbols.symbolize(open->firstLr), open->instructions)
           : "";
  if (rows.empty()) return out + openLine;
  out += fmt::format("    {:<{}}", "routine", width);
  if (maxPass <= kPassColumns) {
    for (unsigned p = 1; p <= maxPass; ++p) out += fmt::format(" {:>8}", fmt::format("pass {}", p));
  } else {
    out += fmt::format(" {:>8} {:>10} {:>10} {:>10}", "passes", "min", "max", "last");
  }
  out += "  flash\n";
  for (const Row& r : rows) {
    out += fmt::format("    {:<{}}", r.routine, width);
    if (maxPass <= kPassColumns) {
      for (unsigned p = 0; p < maxPass; ++p)
        out += p < r.runs.size() ? fmt::format(" {:>8}", r.runs[p]->cycles) : fmt::format(" {:>8}", "");
    } else {
      uint32_t lo = UINT32_MAX, hi = 0;
      for (const Bracket* b : r.runs) lo = std::min(lo, b->cycles), hi = std::max(hi, b->cycles);
      out += fmt::format(" {:>8} {:>10} {:>10} {:>10}", r.runs.size(), lo, hi, r.runs.back()->cycles);
    }
    std::vector<unsigned> touched;
    for (const Bracket* b : r.runs)
      if (b->flashTouched) touched.push_back(b->pass);
    out += touched.empty() ? "  no\n" : touched.size() == r.runs.size() ? "  yes\n" : "  " + passList(touched) + "\n";
  }
  if (!verbose) return out + openLine;
  for (size_t i = 0; i < brackets.size(); ++i) {
    const Bracket& b = brackets[i];
    out += fmt::format("    #{} {}, pass {}: {} cycles, {} instructions; {}\n", i + 1, routineOf(b), b.pass, b.cycles,
                       b.instructions, b.line ? fmt::format("line {}: {}", b.line, b.lineText) : "no line prints the count");
    for (const BracketCall& c : b.calls)
      out += fmt::format("        call at {} to {}\n", symbols.symbolize(c.site), symbols.symbolize(c.target));
    out += fmt::format("        readings at {} -> {}, returning to {} -> {}\n", symbols.symbolize(b.firstPc),
                       symbols.symbolize(b.secondPc), symbols.symbolize(b.firstLr), symbols.symbolize(b.secondLr));
    if (b.flashTouched)
      out += fmt::format("        touched flash: first {} at 0x{:08x}\n", b.flashFetch ? "fetch" : "read", b.firstFlashAddr);
  }
  return out + openLine;
}

}  // namespace rm46::sim
