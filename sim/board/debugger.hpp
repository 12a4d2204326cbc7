#pragma once
// The board under a debugger: the run goes in steps and resumes instead of one run() call, with
// breakpoints, watched RAM ranges, a stop flag another thread may set, and reads of every
// address (peripheral registers included) without the effects a CPU read has on the run.
//
//   rm46::sim::Simulator sim(image, opts);
//   rm46::sim::Debugger dbg(sim);          // before anything ran; sim.run() is not called then
//   dbg.setBreakpoint(*sim.symbol("main"));
//   DebugStop s = dbg.resume(flag);        // Breakpoint at main
//   ... dbg.step(), dbg.read(...), dbg.setReg(...) ...
//   RunResult r = dbg.runToEnd();          // or dbg.kill(): the run's result as run() gives it
//
// The cycle counter and the serial port advance only inside step() and resume(). A stop leaves the
// instruction before it to be finished by the timing model when the run goes on, so that a run
// with stops makes the same model calls, cycle counts and serial bytes as one without.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/simulator.hpp"
#include "cpu/exceptions.hpp"

namespace rm46::sim {

class DebugSession;

enum class WatchKind : uint8_t { Write, Read, Access };

struct DebugStop {
  enum class Kind : uint8_t {
    Step,        // one instruction done
    Breakpoint,  // pc is at a breakpoint; its instruction has not run
    Watchpoint,  // a watched access: pc at the accessing instruction, the access undone
    Interrupt,   // the stop flag was seen
    Exception,   // an exception was entered: pc at its vector
    Ended,       // the run is over: result() / runToEnd() tell how
  };
  Kind kind = Kind::Step;
  uint32_t pc = 0;
  uint32_t watchAddress = 0;  // Watchpoint: the first watched byte the access touched
  WatchKind watchKind = WatchKind::Write;
  ExceptionKind exception = ExceptionKind::Undefined;  // Exception
  std::string message;  // Exception: what was entered and why; Ended: the run's stop message
};

class Debugger {
 public:
  explicit Debugger(Simulator& sim);  // throws std::logic_error once the simulator has run
  ~Debugger();
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  Simulator& simulator() { return sim_; }

  // Exactly one instruction (a breakpoint at pc does not stop it; an exception it enters stops at
  // the vector). After the end: Ended again.
  DebugStop step();
  // Until a breakpoint (not the one at pc), a watched access, an exception entry, the end, or
  // `stop` read true (checked before every instruction).
  DebugStop resume(const std::atomic<bool>& stop);
  bool ended() const;  // then the simulator's result() is the run's
  // Runs on without stops to the end (the run as without a debugger from here) and reads back.
  RunResult runToEnd();
  // Ends the run now with StopReason::Killed and reads back.
  RunResult kill();

  // Breakpoints count: set twice, cleared twice.
  void setBreakpoint(uint32_t addr);
  bool clearBreakpoint(uint32_t addr);  // false: none there
  // Watched ranges: RAM only (false when [addr, addr+len) is not all RAM).
  bool addWatch(WatchKind kind, uint32_t addr, uint32_t len);
  bool removeWatch(WatchKind kind, uint32_t addr, uint32_t len);

  // Flash, RAM, VIM RAM and peripheral registers; how many bytes from addr on were accessible.
  // Reads have no effect on the run (no poll counting, no warning, no stop, no flag changed);
  // writes act as the CPU's stores would, except that flash is written too (as a programmer does).
  size_t read(uint32_t addr, uint8_t* out, size_t n);
  size_t write(uint32_t addr, const uint8_t* in, size_t n);

  uint32_t reg(unsigned n) const;  // r0..r15 of the current mode; pc without the Thumb bit
  void setReg(unsigned n, uint32_t v);  // a pc keeps the CPU's state (ARM/Thumb)
  uint32_t cpsr() const;
  void setCpsr(uint32_t v);
  uint64_t dreg(unsigned n) const;  // d0..d15
  void setDreg(unsigned n, uint64_t v);
  uint32_t fpscr() const;
  void setFpscr(uint32_t v);

 private:
  DebugStop go(const std::atomic<bool>* stop, bool stepping);
  Simulator& sim_;
  DebugSession* d_;  // the core's DebugPort, owned by the core
};

}  // namespace rm46::sim
