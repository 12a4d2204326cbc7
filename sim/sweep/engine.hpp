#pragma once
// The sweep engine. A Caller boots its own simulator to the snapshot (entry of main or another
// symbol) and times one call per argument from there; a sweep runs Callers on threads over chunks
// of the range and adds their results up in argument order.
//
// A call: every register and the stack window restored from the snapshot first, for cold calls the
// timing model's state too; the argument in s0 (for the degree routine also the result addresses
// in r0 and r1, two words below the stack window), LR a NOP in the last word of RAM. Its cycles
// run from the issue cycle of the function's first instruction to the issue cycle of that NOP,
// which is the cycle after the return branch completes (in RAM it has no fetch wait, and it reads
// no register). A sweep makes a chunk's calls in one entry of the emulator (callMany).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/call_runner.hpp"
#include "board/simulator.hpp"
#include "sweep/result.hpp"
#include "sweep/routines.hpp"

namespace rm46::sweep {

// Bytes below the snapshot's stack pointer a call may write: restored before every call. The
// routines use well under a tenth of it (tests/sweepcmd checks all other RAM stays as it was).
inline constexpr uint32_t kStackWindow = 1024;

struct Config {
  std::string image;
  const Routine* routine = nullptr;
  std::string timing = "r4f";
  timing::ParamOverrides timingParams;  // r4f parameters by name (--timing-params)
  bool warm = false;
  std::string fromSymbol = "main";
  uint64_t maxCallCycles = 100'000;
  // Cold calls: the model's decisions replayed along inputs an earlier call gave it (exact; see
  // timing/r4f/replay.hpp). Off only to check it.
  bool replay = true;
  // For benchmarks, the engine's rate without the model (CallRunner::untimed): no cycles counted.
  enum class Untimed : uint8_t { No, NoHook, EmptyHook } untimed = Untimed::No;
  // Not null: the trace of the routine's calls (rm46sim --trace --trace-from NAME) goes there.
  std::FILE* traceOut = nullptr;
};

// Bad input found on the way (function not in the image, snapshot not reached): exit status 2.
class SweepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Caller {
 public:
  explicit Caller(const Config& c);  // throws SweepError
  struct Out {
    uint32_t result = 0, cos = 0;  // s0 after the call; for the degree routine sine and cosine
    uint64_t cycles = 0, instructions = 0;
    bool returned = false;
    std::string message;  // why it did not return
  };
  // restoreTiming: start from the snapshot's pipeline and predictor state (cold, or a warm block's
  // first call).
  Out call(uint32_t arg, bool restoreTiming);
  // The calls of args[0..n) as call() makes them, one after the other in one entry of the
  // emulator (the first from the snapshot's timing state, the others too where cold): their
  // results in out[0..n). Stops after the first call that does not return; returns the calls made.
  size_t callMany(const uint32_t* args, size_t n, bool cold, Out* out);

  rm46::sim::Simulator& simulator() { return *sim_; }
  uint32_t windowLow() const { return low_; }    // the restored RAM: [windowLow, windowHigh)
  uint32_t windowHigh() const { return high_; }
  std::string imageId() const;  // a hash of the bytes the image loads

 private:
  Config cfg_;
  std::unique_ptr<rm46::sim::Simulator> sim_;
  std::unique_ptr<rm46::sim::CallRunner> calls_;
  uint32_t fn_ = 0, returnTo_ = 0, low_ = 0, high_ = 0, sinAt_ = 0, cosAt_ = 0;
  std::vector<uint8_t> window_;
  void prepare(uint32_t arg, bool restoreTiming);
  Out outOf(const rm46::sim::CallRunner::Result& r);
};

// One per argument, for --per-input.
struct Row {
  uint32_t result, cos;
  uint32_t cycles;
};

struct Range {
  uint32_t from = 0, step = 1;
  uint64_t count = 0;   // arguments from, from + step, ...
};

struct RunOptions {
  unsigned threads = 1;
  std::vector<Row>* rows = nullptr;  // count entries when asked for
  std::function<void(uint64_t done)> progress;  // called about once a second from the caller's thread
  // Set (e.g. by a signal handler) to end the sweep early: the calls made so far, in whole chunks,
  // are the result, and `missing` gets the index ranges [first, end) of the arguments not timed.
  const std::atomic<bool>* interrupt = nullptr;
  std::vector<std::pair<uint64_t, uint64_t>>* missing = nullptr;
  size_t slowest = 0;  // arguments of the most cycles to keep: run() then fills Slowest
};

// The slowest arguments, most cycles first, of equal cycles the first argument first.
struct Slow {
  uint64_t cycles;
  uint32_t arg;
  bool operator<(const Slow& o) const { return cycles != o.cycles ? cycles > o.cycles : arg < o.arg; }
};

// Throws SweepError for bad input and std::runtime_error naming the argument for a call that does
// not return.
Stats runSweep(const Config& c, const Range& r, const RunOptions& o, std::string* imageId = nullptr,
               std::vector<Slow>* slowest = nullptr);

}  // namespace rm46::sweep
