#pragma once
// Why an argument costs what it costs: the slowest and the fastest arguments of a sweep run again,
// each alone in a simulator of its own with every instruction through the model (no replay), and
// their instructions, cycles and stall cycles by cause printed, optionally with the trace.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sweep/engine.hpp"

namespace rm46::sweep {

struct Explained {
  uint32_t arg = 0;
  uint64_t cycles = 0, instructions = 0, stallCycles = 0;
  uint64_t stall[timing::kStallCauses] = {};
};

// One argument, as a cold call from the snapshot (the first call of a warm block for warm sweeps).
// The trace of the call goes to c.traceOut when set. Throws SweepError for bad input and
// std::runtime_error for a call that does not return.
Explained explainOne(const Config& c, uint32_t arg);

// "0x58584F80 (9.5096e+14): 4453 cycles, 930 instructions, stalls 1200 (interlock 800, ...)"
std::string describe(const Explained& e);

}  // namespace rm46::sweep
