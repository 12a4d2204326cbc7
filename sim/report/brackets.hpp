#pragma once
// Cycle-counter brackets: consecutive PMCCNTR reads paired in order (reads 1 and 2, 3 and 4, ...),
// with the first flash access seen between the two.
#include <cstdint>
#include <vector>

#include "memory_map.hpp"

namespace rm46::sim {

struct Bracket {
  uint32_t first = 0, second = 0;   // the two values read
  uint32_t cycles = 0;              // second - first, modulo 2^32
  uint32_t firstPc = 0, secondPc = 0;
  // LR at each read: where a counter-reading routine returns to, i.e. which call took the reading.
  uint32_t firstLr = 0, secondLr = 0;
  bool flashTouched = false;        // an instruction fetch or data access to flash in between
  uint32_t firstFlashAddr = 0;      // the first such address (when flashTouched)
  bool flashFetch = false;          // ... and whether that first touch was an instruction fetch
};

class BracketRecorder {
 public:
  // A PMCCNTR read of `value` by the instruction at pc, with LR = lr.
  void counterRead(uint32_t value, uint32_t pc, uint32_t lr);
  // Every fetch and data access while a bracket is open (called on the hot path).
  bool isOpen() const { return open_; }
  void touch(uint32_t addr, bool fetch) {
    if (addr - kFlashBase >= kFlashSize || flash_) return;
    flash_ = true;
    flashAddr_ = addr;
    flashFetch_ = fetch;
  }
  const std::vector<Bracket>& brackets() const { return brackets_; }

 private:
  bool open_ = false;
  Bracket current_;
  bool flash_ = false, flashFetch_ = false;
  uint32_t flashAddr_ = 0;
  std::vector<Bracket> brackets_;
};

}  // namespace rm46::sim
