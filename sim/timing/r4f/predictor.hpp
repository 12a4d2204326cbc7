#pragma once
// Program-flow prediction of the Cortex-R4F: global-history table of 2-bit counters, a loop
// predictor for short loops, and the 4-entry return stack (E §5.2, G §5.3; index hash and loop
// slots are defaults, ref U22, R10).
#include <cstdint>

#include "timing/r4f/params.hpp"

namespace rm46::timing::r4f {

class Predictor {
 public:
  Predictor();

  // Direction for a branch the dynamic predictor handles; a loop candidate is a conditional
  // backward direct branch.
  bool predictTaken(uint32_t pc, bool loopCandidate) const;
  void update(uint32_t pc, bool taken, bool loopCandidate);

  void push(uint32_t returnAddr);
  uint32_t pop();

 private:
  struct Loop {
    uint32_t pc = 0;
    uint8_t iter = 0;   // taken executions in the current run
    uint8_t trip = 0;   // taken executions per complete run, as learned
    uint8_t runs = 0;   // consecutive complete runs with that count
    bool valid = false;
    bool overflow = false;  // current run longer than the predictor counts
  };
  unsigned index(uint32_t pc) const;
  int loopSlot(uint32_t pc) const;  // -1 when the branch has no slot

  uint8_t counters_[kHistoryEntries];
  uint32_t history_ = 0;
  Loop loops_[kLoopEntries];
  uint32_t stack_[kReturnStackEntries] = {};
  unsigned top_ = 0;
};

}  // namespace rm46::timing::r4f
