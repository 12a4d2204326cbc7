#pragma once
// The seam between the core and a debugger, both ways. The core holds a DebugPort only while a
// Debugger is attached: its code hook then asks the port before every instruction whether to run
// it, and its run loop whether the emulator's return was the port's stop. The debugger reaches the
// board through a DebugFace, not through the core's state.
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "board/simulator.hpp"

namespace rm46::sim {

struct Board;
class Emulator;
class Exceptions;
class PeripheralBus;
class Registers;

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

// The board as a debugger sees it: the emulator, the registers, the parts, the run's steps.
class DebugFace {
 public:
  explicit DebugFace(Simulator& sim);
  // Makes port the core's and installs the code hook that asks it; throws std::logic_error once
  // the simulator has run or when it has a debugger already. Then the run's start is set up.
  void attach(std::unique_ptr<DebugPort> port);

  Emulator& emu() const;
  Registers& regs() const;
  Board& board() const;
  PeripheralBus& bus() const;
  const Exceptions& exceptions() const;
  std::string symbolize(uint32_t addr) const;
  uint32_t pc() const;        // of the instruction the hook saw last
  uint64_t instret() const;   // instructions finished
  void hostWrote(uint32_t addr, size_t n) const;  // memory changed behind the emulator's back

  void runFrom(uint32_t start) const;  // until a stop the port decides, or the run's end
  bool ended() const;
  void kill(std::string message, uint32_t pc) const;  // ends the run with StopReason::Killed
  void finish() const;                 // reads back after the end (once)
  const RunResult& result() const;
  void flushSerial() const;  // what the line has sent by the model's cycle now is out

 private:
  Simulator::Impl* s_;
};

}  // namespace rm46::sim
