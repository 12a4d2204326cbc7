#pragma once
// Cycle-counter brackets: consecutive PMCCNTR reads paired in order (reads 1 and 2, 3 and 4, ...),
// with the first flash access seen between the two, and what they timed: the calls made between
// the readings at the depth of the code that took them, named after the run (or on a copy when
// asked for during it) by the functions called, with the pass (the how-manieth time the same
// readings ran) and the serial line that printed the count.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loader/symbol_table.hpp"
#include "memory_map.hpp"

namespace rm46::sim {

struct BracketCall {
  uint32_t site = 0;    // the branch with link
  uint32_t target = 0;  // where it went (through a long-branch veneer: where the veneer goes)
  std::string name;     // the function there ("" when no symbol holds it)
};

struct Bracket {
  uint32_t first = 0, second = 0;   // the two values read
  uint32_t cycles = 0;              // second - first, modulo 2^32
  uint32_t firstPc = 0, secondPc = 0;
  // LR at each read: where a counter-reading routine returns to, i.e. which call took the reading.
  uint32_t firstLr = 0, secondLr = 0;
  bool flashTouched = false;        // an instruction fetch or data access to flash in between
  uint32_t firstFlashAddr = 0;      // the first such address (when flashTouched)
  bool flashFetch = false;          // ... and whether that first touch was an instruction fetch
  uint64_t instructions = 0;        // executed from the first reading up to, not including, the second
  // Filled by the naming (finish, namedSoFar):
  std::vector<BracketCall> calls;   // made at the depth of the readings' caller, in order
  std::string function;             // their names joined by " + "; "" when nothing was called
  unsigned pass = 0;                // 1 for the first bracket of these readings, 2 for the next...
  unsigned line = 0;                // the serial line (from 1) that carries the count; 0: none
  std::string lineText;             // that line without its line ends
  uint64_t serialAt = 0;            // serial bytes sent before the second reading
};

class BracketRecorder {
 public:
  // A PMCCNTR read of `value` by the instruction at pc, with LR = lr and SP = sp in `mode`;
  // `executed` instructions before it and `serialBytes` sent so far.
  void counterRead(uint32_t value, uint32_t pc, uint32_t lr, uint32_t sp, uint32_t mode, uint64_t executed,
                   uint64_t serialBytes);
  // A branch with link executed (its condition passed) while a bracket is open.
  void call(uint32_t site, uint32_t target, uint32_t ret, uint32_t sp, uint32_t mode) {
    pending_.push_back({site, target, ret, sp, mode});
  }
  // Every fetch and data access while a bracket is open (called on the hot path).
  bool isOpen() const { return open_; }
  void touch(uint32_t addr, bool fetch) {
    if (addr - kFlashBase >= kFlashSize || flash_) return;
    flash_ = true;
    flashAddr_ = addr;
    flashFetch_ = fetch;
  }
  // Names the calls, numbers the passes and finds the printed lines; `word` reads program memory
  // (to see through veneers), nullopt where there is none.
  void finish(const SymbolTable& symbols, std::string_view serial,
              const std::function<std::optional<uint32_t>(uint32_t)>& word);
  // The brackets complete so far named as finish() names them, on a copy (the recorder is left as
  // it is, so this may be asked for any number of times during the run). A pass counts the runs of
  // the same readings before it, so those so far agree with the end's; a count is found only in a
  // line `serial` ends (a line still being sent may yet go on).
  std::vector<Bracket> namedSoFar(const SymbolTable& symbols, std::string_view serial,
                                  const std::function<std::optional<uint32_t>(uint32_t)>& word) const;
  const std::vector<Bracket>& brackets() const { return brackets_; }
  bool finished() const { return finished_; }  // finish() has named every bracket recorded

  // The bracket open now (isOpen()): its first reading, and the instructions from it up to `executed`.
  struct Open {
    uint32_t first = 0, firstPc = 0, firstLr = 0;
    uint64_t instructions = 0;
  };
  Open open(uint64_t executed) const {
    return {current_.first, current_.firstPc, current_.firstLr, executed - firstExecuted_};
  }

 private:
  struct Pending {
    uint32_t site, target, ret, sp, mode;
  };
  bool open_ = false;
  bool finished_ = false;
  Bracket current_;
  uint64_t firstExecuted_ = 0;
  bool flash_ = false, flashFetch_ = false;
  uint32_t flashAddr_ = 0;
  std::vector<Pending> pending_;
  std::vector<Bracket> brackets_;
};

// Of two names at one address, is a the plainer: fewer leading underscores, then shorter.
bool plainer(const std::string& a, const std::string& b);

// The plainest name of a function symbol at addr (a C library's sinf rather than _sinf), or "".
std::string functionName(const SymbolTable& symbols, uint32_t addr);

// A bracket's routine as tables show it: its function, or "(no call)".
std::string routineOf(const Bracket& b);
// The brackets by routine: for each function timed at the same readings, the indices of its
// brackets, in the order of their first run.
std::vector<std::vector<size_t>> routineRows(const std::vector<Bracket>& brackets);

// The brackets for the run summary: one row per routine and readings, its count in each pass and
// whether it touched flash; with `verbose` every bracket's detail after the table. `open`: the
// bracket open during a run, shown after them as such.
std::string bracketTable(const std::vector<Bracket>& brackets, const SymbolTable& symbols, bool verbose,
                         const std::optional<BracketRecorder::Open>& open = std::nullopt);

}  // namespace rm46::sim
