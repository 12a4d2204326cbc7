// Every stop has a reason, and every reason its exit status and message: the stop loop after main,
// a loop after an exception, any other branch to itself, the cycle budget.
#include <fmt/format.h>

#include "board/impl.hpp"
#include "cpu/arm.hpp"

namespace rm46::sim {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// reason added without a name. The "?" is reached only by a value that matches no case.
std::string_view stopReasonName(StopReason r) {
  switch (r) {
    case StopReason::Exit: return "exit";
    case StopReason::ExceptionLoop: return "exception";
    case StopReason::SelfLoop: return "hang";
    case StopReason::CycleLimit: return "cycle-limit";
    case StopReason::Unimplemented: return "unimplemented-access";
    case StopReason::EmulatorError: return "emulator-error";
    case StopReason::Stopped: return "stopped";
    case StopReason::OutputError: return "output-error";
    case StopReason::Interrupted: return "interrupted";
    case StopReason::Failure: return "failure";
    case StopReason::Killed: return "killed";
    case StopReason::Stall: return "stall";
  }
  return "?";
}

int exitStatusOf(StopReason r) {
  switch (r) {
    case StopReason::Exit: return kExitOk;
    case StopReason::ExceptionLoop: return kExitException;
    case StopReason::SelfLoop: return kExitHang;
    // A spent budget gives the same status as a self-loop, so the exit status alone does not tell
    // the two apart; the reason's name does.
    case StopReason::CycleLimit: return kExitHang;
    case StopReason::Unimplemented: return kExitUnimplemented;
    case StopReason::EmulatorError: return kExitEmulator;
    case StopReason::Stopped: return kExitStopped;
    case StopReason::OutputError: return kExitOutput;
    case StopReason::Interrupted: return kExitInterrupted;
    case StopReason::Failure: return kExitFailure;
    case StopReason::Killed: return kExitKilled;
    case StopReason::Stall: return kExitStall;
  }
  // A value with no case counts as an emulator error, so it still maps to a defined status.
  return kExitEmulator;
}

// The first stop wins: a later call returns at once, so the recorded reason, status, message and
// pc belong together. The result is filled in before the emulator is asked to stop.
void Simulator::Impl::stop(StopReason r, std::string msg, uint32_t pc) {
  if (stopping) return;
  stopping = true;
  res.reason = r;
  res.exitStatus = exitStatusOf(r);
  res.message = std::move(msg);
  res.pc = pc;
  // The instruction at the hook does not complete.
  inFlight = false;
  uc_emu_stop(emu.get());
}

// Each range is half-open: for lo 0x100 and hi 0x108, pc 0x104 matches and 0x108 does not.
bool Simulator::Impl::inExitLoop(uint32_t pc) const {
  for (auto [lo, hi] : exitRanges)
    if (pc >= lo && pc < hi) return true;
  return false;
}

// The order of the tests decides the reason. The known stop loops come first, so that a normal end
// is not taken for a hang; then the vector table and the exception handlers; what is left is a
// plain hang.
void Simulator::Impl::selfLoop(uint32_t pc) {
  uint32_t mode = regs.cpsr() & arm::kPsrModeMask;
  if (inExitLoop(pc)) {
    // The run-time's stop loop: let the transmitter finish what it holds, then stop.
    drainSerial(true);
    // Without a recorded program end, or with code 0 and no abort, the loop counts as a normal
    // exit. The cast prints the code as signed: 0xffffffff reads exit(-1).
    if (programEnd && (programEnd->abort || programEnd->code != 0)) {
      std::string how = programEnd->abort ? "abort()" : fmt::format("exit({})", int32_t(programEnd->code));
      stop(StopReason::Failure,
           fmt::format("program ended by {}: stop loop at {} reached, transmitter drained", how,
                       symbols.symbolize(pc)),
           pc);
      return;
    }
    stop(StopReason::Exit,
         fmt::format("program ended: stop loop at {} reached, transmitter drained", symbols.symbolize(pc)), pc);
    return;
  }
  const auto& last = exceptions.last();
  // The ARM vector table is eight 4-byte entries, 0x00 to 0x1c.
  bool atVector = pc < 0x20;
  if (atVector && !last) {  // reached without an exception: a hang like any other
    stop(StopReason::SelfLoop,
         fmt::format("branch to itself at {} in the exception vector table, with no exception taken{}",
                     symbols.symbolize(pc), bus.polledRegister()),
         pc);
    return;
  }
  // The mode has to fit the last exception's kind. Either alone is not enough: the CPU can be in
  // Supervisor mode without an SVC, and the last exception may have been handled long ago.
  bool inHandler = last && ((mode == arm::kUnd && last->kind == ExceptionKind::Undefined) ||
                            (mode == arm::kAbt && (last->kind == ExceptionKind::PrefetchAbort ||
                                                   last->kind == ExceptionKind::DataAbort)) ||
                            (mode == arm::kSvc && last->kind == ExceptionKind::Svc));
  if (atVector || inHandler) {  // either way an exception was taken: last is set
    std::string what =
        fmt::format("{} caused by the instruction at {}", exceptionName(last->kind), symbols.symbolize(last->pc));
    bool abort = last->kind == ExceptionKind::DataAbort || last->kind == ExceptionKind::PrefetchAbort;
    // The separator belongs to the cause: an abort reads "(cause, address 0x...)", or "(address
    // 0x...)" with no cause, and another kind "(cause)" or nothing.
    std::string cause = last->cause.empty() ? "" : fmt::format("{}{}", last->cause, abort ? ", " : "");
    if (abort) what += fmt::format(" ({}address 0x{:08x})", cause, last->addr);
    else if (!cause.empty()) what += fmt::format(" ({})", cause);
    stop(StopReason::ExceptionLoop, fmt::format("looping at {} after an exception: {}", symbols.symbolize(pc), what),
         pc);
    return;
  }
  stop(StopReason::SelfLoop, fmt::format("branch to itself at {}{}", symbols.symbolize(pc), bus.polledRegister()), pc);
}

// Both mask bits must be set for a stop; with either one clear the run goes on. The poll text
// follows "stalled" directly, so it brings its own leading comma.
void Simulator::Impl::stalled(const std::string& poll, uint32_t pc) {
  // With an interrupt unmasked a handler could still change what the loop waits for.
  if ((regs.cpsr() & (arm::kPsrI | arm::kPsrF)) != (arm::kPsrI | arm::kPsrF)) return;
  // Only faults already in effect are named: at cycle 3000 one set for cycle 5000 is left out. The
  // first brings the heading, later ones a comma.
  std::string faults;
  for (const Injection& f : opts.inject)
    if (f.atCycle <= clock.now())
      faults += fmt::format("{}{} (from cycle {})", faults.empty() ? "; injected fault: " : ", ", faultName(f.kind),
                            f.atCycle);
  stop(StopReason::Stall,
       fmt::format("stalled{}: nothing on the board will change it, and IRQ and FIQ are masked{}", poll, faults),
       pc);
}

void Simulator::Impl::stopAtCycleLimit() {
  // The budget is called the image's own only if the option is set and the clock's budget equals
  // the image's figure.
  const bool imageOwn = opts.imageBudget && image.cyclesNeeded == clock.budget();
  stop(StopReason::CycleLimit,
       fmt::format("cycle budget of {} cycles{} spent at {}{} (--max-cycles N sets the budget)", clock.budget(),
                   imageOwn ? ", the image's own (.rm46.run)," : "", symbols.symbolize(curPc), bus.polledRegister()),
       curPc);
}

}  // namespace rm46::sim
