#pragma once
// What the GDB remote stub needs from the machine it debugs. The stub (server.hpp) speaks the
// protocol; an adapter implements this interface on the board. All calls come from the thread that
// runs Server::serve(), except that resume() is watched by the stub's socket thread, which only sets
// the stop flag it was given.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rm46::gdb {

// Register numbers as the target description (description.hpp) gives them to the debugger.
// s0..s31 are not in this list: the debugger derives them from d0..d15 (s2n is the low word of dn,
// s2n+1 the high word), so reading or writing one goes through the d register holding it.
enum Reg : unsigned {
  kR0 = 0,        // r0..r12 are 0..12
  kSp = 13,
  kLr = 14,
  kPc = 15,
  kCpsr = 16,
  kD0 = 17,       // d0..d15 are 17..32
  kFpscr = 33,
  kRegCount = 34,
};
constexpr unsigned regBytes(unsigned reg) { return reg >= kD0 && reg < kD0 + 16 ? 8 : 4; }

enum class BreakKind : uint8_t { Software, Hardware };  // Z0 / Z1
enum class WatchKind : uint8_t { Write, Read, Access };  // Z2 / Z3 / Z4

enum class StopKind : uint8_t {
  Step,        // one instruction done (step())
  Breakpoint,  // pc reached a breakpoint; the instruction there has not run
  Watchpoint,  // a watched access; see Stop::watchAddress
  Interrupt,   // the stop flag was seen (Ctrl-C from the debugger)
  Exception,   // an exception was entered; Stop::signal and Stop::message say which
  Exited,      // the program ended; Stop::exitStatus is what the simulator would exit with
};

struct Stop {
  Stop() = default;
  explicit Stop(StopKind k) : kind(k) {}
  StopKind kind = StopKind::Step;
  BreakKind breakKind = BreakKind::Software;  // for Breakpoint
  // For Watchpoint: the data address accessed (inside a watched range) and the kind of the
  // watchpoint that matched. Report it with pc at the accessing instruction and the access not yet
  // done: the ARM debugger steps over the instruction itself and then compares the value.
  uint32_t watchAddress = 0;
  WatchKind watchKind = WatchKind::Write;
  int signal = 5;          // for Exception: a GDB signal number (4 SIGILL, 7 SIGBUS, 11 SIGSEGV, ...)
  int exitStatus = 0;      // for Exited
  std::string message;     // for Exception and Exited: the simulator's named stop, one line
};

class Target {
 public:
  virtual ~Target() = default;

  // Registers by Reg number; 32-bit ones use the low word. Unknown numbers are not passed.
  virtual uint64_t readRegister(unsigned reg) = 0;
  virtual void writeRegister(unsigned reg, uint64_t value) = 0;

  // Debugger access to memory: reads have no side effects beyond what the CPU's own read of that
  // address has. Both return how many bytes from addr on were accessible (0..len); the stub
  // answers a short count as a short read and 0 as an error.
  virtual size_t readMemory(uint32_t addr, uint8_t* out, size_t len) = 0;
  virtual size_t writeMemory(uint32_t addr, const uint8_t* data, size_t len) = 0;

  // Runs exactly one instruction (breakpoints at the current pc do not stop it).
  virtual Stop step() = 0;
  // Runs until a breakpoint, watchpoint, exception entry or program end, or until `stop` reads
  // true (then Interrupt). The flag is set from another thread; a relaxed load once per instruction
  // or block is enough. A breakpoint at the pc resume() starts from does not stop it, so that a
  // continue moves on; watchpoints stop every watched access, in step() too (the debugger takes
  // them out itself to step over the access it stopped at).
  virtual Stop resume(const std::atomic<bool>& stop) = 0;

  // Breakpoints and watchpoints; false when the target cannot set this one (the debugger is told).
  // `kind` is the breakpoint's size as the debugger gives it (2 Thumb, 3 Thumb-2 32-bit, 4 ARM).
  virtual bool setBreakpoint(BreakKind type, uint32_t addr, unsigned kind) = 0;
  virtual bool clearBreakpoint(BreakKind type, uint32_t addr, unsigned kind) = 0;
  virtual bool setWatchpoint(WatchKind type, uint32_t addr, uint32_t len) = 0;
  virtual bool clearWatchpoint(WatchKind type, uint32_t addr, uint32_t len) = 0;

  // Monitor commands. reset() puts the CPU back at the reset vector, the board as at power-on.
  virtual void reset() = 0;
  virtual std::string cyclesText() = 0;  // `monitor cycles`: modelled cycles and PMCCNTR
  virtual std::string reportText() = 0;  // `monitor report`: the run summary so far
};

}  // namespace rm46::gdb
