#pragma once
// The core's side of the seam to a debugger. The core holds a DebugPort only while a Debugger is
// attached: its code hook then asks the port before every instruction whether to run it, and its
// run loop whether the emulator's return was the port's stop. (The debugger's side, the board as
// it reaches it, is board/debug_face.hpp.)
#include <atomic>
#include <cstdint>

namespace rm46::sim {

class DebugPort {
 public:
  // Run; Stop (the emulator is asked to stop, the instruction at pc not begun); Replay (the
  // instruction at pc was begun before an undone watch hit: it runs again, nothing else).
  enum class Action : uint8_t { Run, Stop, Replay };
  virtual ~DebugPort() = default;
  // Whether before() must be asked at this instruction: inline, as the hook checks it every time.
  bool wants(uint64_t exceptionsTaken) const {
    return armed_ || stop_->load(std::memory_order_relaxed) || exceptionsTaken != exceptions_;
  }
  virtual Action before(uint32_t pc) = 0;
  bool paused() const { return paused_; }  // a stop is decided: the emulator's return was asked for

 protected:
  const std::atomic<bool>* stop_ = nullptr;  // never null while running
  bool armed_ = false;      // before() must look at every instruction
  bool paused_ = false;
  uint64_t exceptions_ = 0;  // exception entries already reported
};

}  // namespace rm46::sim
