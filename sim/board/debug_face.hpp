#pragma once
// The debugger's side of the seam: the board as a debugger reaches it, instead of the core's state.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "board/debug_port.hpp"
#include "board/simulator.hpp"

namespace rm46::sim {

struct Board;
class Emulator;
class Exceptions;
class PeripheralBus;
class Registers;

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
