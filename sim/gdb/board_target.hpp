#pragma once
// The debugger's target over the simulated board: registers, memory, stops and monitor commands of
// a sim::Debugger. `monitor reset` builds the board anew (as at power-on) from the factory, with
// the debugger's breakpoints and watchpoints set again.
#include <functional>
#include <memory>
#include <vector>

#include "board/debugger.hpp"
#include "board/simulator.hpp"
#include "gdb/target.hpp"

namespace rm46::gdb {

class BoardTarget final : public Target {
 public:
  using Factory = std::function<std::unique_ptr<sim::Simulator>()>;
  // onBoard runs for every board built (the first one and after each reset), before the one it
  // replaces goes away.
  BoardTarget(Factory make, std::function<void(sim::Simulator&)> onBoard = {});
  ~BoardTarget() override;

  sim::Simulator& simulator() { return *sim_; }
  sim::Debugger& debugger() { return *dbg_; }

  uint64_t readRegister(unsigned reg) override;
  void writeRegister(unsigned reg, uint64_t value) override;
  size_t readMemory(uint32_t addr, uint8_t* out, size_t len) override;
  size_t writeMemory(uint32_t addr, const uint8_t* data, size_t len) override;
  Stop step() override;
  Stop resume(const std::atomic<bool>& stop) override;
  bool setBreakpoint(BreakKind type, uint32_t addr, unsigned kind) override;
  bool clearBreakpoint(BreakKind type, uint32_t addr, unsigned kind) override;
  bool setWatchpoint(WatchKind type, uint32_t addr, uint32_t len) override;
  bool clearWatchpoint(WatchKind type, uint32_t addr, uint32_t len) override;
  void reset() override;
  std::string cyclesText() override;
  std::string reportText() override;

 private:
  void build();
  Stop translate(const sim::DebugStop& s);

  Factory make_;
  std::function<void(sim::Simulator&)> onBoard_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<sim::Debugger> dbg_;
  std::vector<uint32_t> breakpoints_;
  struct Watch {
    sim::WatchKind kind;
    uint32_t addr, len;
  };
  std::vector<Watch> watches_;
};

}  // namespace rm46::gdb
