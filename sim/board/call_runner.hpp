#pragma once
// Calls into the image, after Simulator::run() stopped at an instruction boundary (requestStop
// from an onEnter callback): the sweep's snapshot and its calls, off the simulator's public face.
// The first call closes the instruction the stop held back, as if it had branched to the function
// without a memory access. Several runners on one simulator share its one saved state.
//
//   rm46::sim::CallRunner calls(sim);
//   calls.saveState(fn);                       // once
//   calls.restoreCpu(); calls.restoreTiming(); // before each call
//   auto r = calls.call(fn, returnTo, 100000); // r.returned, r.cycles
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "board/simulator.hpp"

namespace rm46::sim {

class CallRunner {
 public:
  explicit CallRunner(Simulator& sim) : sim_(sim) {}

  struct Result {
    bool returned = false;  // reached returnTo; otherwise message says what stopped it
    uint64_t cycles = 0;    // from the issue cycle of the function's first instruction to the issue
                            // cycle of the instruction at the return address (which does not run)
    uint64_t instructions = 0;
    std::string message;
  };
  // Runs from fn (bit 0: Thumb) until execution reaches returnTo, which must be the address the
  // function returns to (the caller sets LR), with a budget of maxCycles model cycles: the stop
  // rules and any time a poll lets pass keep to it. For a count that ends in the cycle after the
  // return, put an instruction there that reads no register and lies in RAM (no fetch wait), e.g.
  // a NOP.
  Result call(uint32_t fn, uint32_t returnTo, uint64_t maxCycles);
  // n calls as call() makes them, in one entry of the emulator: when call i returns, at the
  // return address, done(i, result) reads its results and, for i + 1 < n, next(i + 1) puts the
  // state back and the arguments in (restoreCpu(), restoreTiming(), writeData(), registers);
  // then the emulator goes on at fn. next(0) runs before the entry. Each call counts as it would
  // alone: the model sees the same calls, the engine the same machine state. Stops at the first
  // call that does not return (done() gets it, returned false): the calls done() was given.
  size_t callMany(uint32_t fn, uint32_t returnTo, uint64_t maxCycles, size_t n,
                  const std::function<void(size_t)>& next, const std::function<void(size_t, const Result&)>& done);

  // One saved state of the CPU (every register of every mode, VFP included) and of the timing
  // model; the restores put it back as often as asked. saveState() closes a held-back instruction
  // first, as call() does.
  void saveState(uint32_t fn);
  void restoreCpu();
  void restoreTiming();
  // From here on the timing model's decisions are replayed where a call after restoreTiming()
  // feeds it what an earlier one did (timing/r4f/replay.hpp; every count stays the model's). For
  // calls that all start from the saved state; a model that is not replayable (timingModels())
  // is left as it is.
  void replay();
  // For benchmarks, the engine's own rate: from here on calls run without the timing model (their
  // cycles and instructions 0, nothing else counted). The code hook goes; a call ends where a
  // block hook at returnTo finds it, or, with hookEach, where a code hook that looks at nothing
  // else finds it (the engine's rate with a hook at every instruction).
  void untimed(uint32_t returnTo, bool hookEach);
  // Writes RAM that holds no code (stack, results) without dropping translated code.
  void writeData(uint32_t addr, std::span<const uint8_t> in);

 private:
  Simulator::Impl& impl() { return *sim_.impl_; }
  Simulator& sim_;
};

}  // namespace rm46::sim
