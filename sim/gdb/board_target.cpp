/*
 * Adapts a simulated board and its debugger to the interface the GDB server drives. Register and
 * memory requests go to the current sim::Debugger, and each sim::DebugStop it returns is
 * translated into a protocol-side Stop. The breakpoint and watchpoint lists kept here outlive any
 * one board, so a reset can build a fresh simulator and set them again.
 */
#include "gdb/board_target.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace rm46::gdb {

namespace {

// Access leaves the switch for the final return, which also gives the function a value on every
// path.
sim::WatchKind boardKind(WatchKind k) {
  switch (k) {
    case WatchKind::Write: return sim::WatchKind::Write;
    case WatchKind::Read: return sim::WatchKind::Read;
    case WatchKind::Access: break;
  }
  return sim::WatchKind::Access;
}

// GDB's signal numbers (gdb/signals.def): SIGILL for an undefined instruction, SIGSEGV for the
// aborts, SIGTRAP for the others (SVC, interrupts).
int signalOf(sim::ExceptionKind k) {
  switch (k) {
    case sim::ExceptionKind::Undefined: return 4;
    case sim::ExceptionKind::PrefetchAbort:
    case sim::ExceptionKind::DataAbort: return 11;
    default: return 5;
  }
}

}  // namespace

BoardTarget::BoardTarget(Factory make, std::function<void(sim::Simulator&)> onBoard)
    : make_(std::move(make)), onBoard_(std::move(onBoard)) {
  build();
}

BoardTarget::~BoardTarget() = default;

// The new pair is prepared in locals, so an exception from the factory, the debugger or onBoard_
// leaves the current board in place.
void BoardTarget::build() {
  std::unique_ptr<sim::Simulator> s = make_();
  auto d = std::make_unique<sim::Debugger>(*s);
  for (uint32_t a : breakpoints_) d->setBreakpoint(a);
  for (const Watch& w : watches_) d->addWatch(w.kind, w.addr, w.len);
  if (onBoard_) onBoard_(*s);
  // The old debugger goes first, while the simulator it was made over still exists.
  dbg_ = std::move(d);
  sim_ = std::move(s);
}

// Numbers below kCpsr pass through unchanged, and kD0 + 3 selects d3. A number outside the known
// ranges reads as 0.
uint64_t BoardTarget::readRegister(unsigned reg) {
  if (reg < kCpsr) return dbg_->reg(reg);
  if (reg == kCpsr) return dbg_->cpsr();
  if (reg >= kD0 && reg < kD0 + 16) return dbg_->dreg(reg - kD0);
  if (reg == kFpscr) return dbg_->fpscr();
  return 0;
}

// A 32-bit register takes the low half of value, a D register all 64 bits. An unknown number is
// ignored.
void BoardTarget::writeRegister(unsigned reg, uint64_t value) {
  if (reg < kCpsr) dbg_->setReg(reg, uint32_t(value));
  else if (reg == kCpsr) dbg_->setCpsr(uint32_t(value));
  else if (reg >= kD0 && reg < kD0 + 16) dbg_->setDreg(reg - kD0, value);
  else if (reg == kFpscr) dbg_->setFpscr(uint32_t(value));
}

size_t BoardTarget::readMemory(uint32_t addr, uint8_t* out, size_t len) { return dbg_->read(addr, out, len); }
size_t BoardTarget::writeMemory(uint32_t addr, const uint8_t* data, size_t len) {
  return dbg_->write(addr, data, len);
}

Stop BoardTarget::translate(const sim::DebugStop& s) {
  using K = sim::DebugStop::Kind;
  Stop t;
  switch (s.kind) {
    case K::Step: t.kind = StopKind::Step; break;
    // breakKind keeps its default here, as breakpoints_ records addresses without their kind.
    case K::Breakpoint: t.kind = StopKind::Breakpoint; break;
    case K::Watchpoint:
      t.kind = StopKind::Watchpoint;
      t.watchAddress = s.watchAddress;
      t.watchKind = s.watchKind == sim::WatchKind::Write  ? WatchKind::Write
                    : s.watchKind == sim::WatchKind::Read ? WatchKind::Read
                                                          : WatchKind::Access;
      break;
    case K::Interrupt: t.kind = StopKind::Interrupt; break;
    case K::Exception:
      t.kind = StopKind::Exception;
      t.signal = signalOf(s.exception);
      t.message = s.message;
      break;
    case K::Ended:
      t.kind = StopKind::Exited;
      t.exitStatus = sim_->result().exitStatus;
      t.message = sim_->result().message;
      break;
  }
  return t;
}

Stop BoardTarget::step() { return translate(dbg_->step()); }
Stop BoardTarget::resume(const std::atomic<bool>& stop) { return translate(dbg_->resume(stop)); }

// Software and hardware breakpoints are treated alike. The address is remembered so that build()
// can set it on the next board.
bool BoardTarget::setBreakpoint(BreakKind, uint32_t addr, unsigned) {
  breakpoints_.push_back(addr);
  dbg_->setBreakpoint(addr);
  return true;
}

bool BoardTarget::clearBreakpoint(BreakKind, uint32_t addr, unsigned) {
  auto it = std::find(breakpoints_.begin(), breakpoints_.end(), addr);
  if (it == breakpoints_.end()) return false;
  breakpoints_.erase(it);
  return dbg_->clearBreakpoint(addr);
}

bool BoardTarget::setWatchpoint(WatchKind type, uint32_t addr, uint32_t len) {
  if (!dbg_->addWatch(boardKind(type), addr, len)) return false;
  // Recorded after the debugger accepted it, so build() does not replay a refused watch.
  watches_.push_back({boardKind(type), addr, len});
  return true;
}

bool BoardTarget::clearWatchpoint(WatchKind type, uint32_t addr, uint32_t len) {
  const sim::WatchKind k = boardKind(type);
  // Kind, address and length must all match: a 4-byte write watch is not found by a request for 2
  // bytes at the same address.
  auto it = std::find_if(watches_.begin(), watches_.end(),
                         [&](const Watch& w) { return w.kind == k && w.addr == addr && w.len == len; });
  if (it == watches_.end()) return false;
  watches_.erase(it);
  return dbg_->removeWatch(k, addr, len);
}

void BoardTarget::reset() { build(); }

std::string BoardTarget::cyclesText() {
  const sim::SystemRegisters r = sim_->systemRegisters();
  return fmt::format("cycles {} (modelled, {} of them skipped while polling), PMCCNTR {} (0x{:08x}), "
                     "instructions {}\n",
                     sim_->cycles(), sim_->skippedCycles(), r.pmu.ccntr, r.pmu.ccntr, sim_->instructions());
}

std::string BoardTarget::reportText() {
  std::string text = sim_->summary();
  if (dbg_->ended()) return text;
  // The first line names the run's stop, and there is none yet.
  const uint32_t pc = dbg_->reg(15);
  // If the summary held no newline, npos + 1 would wrap to 0 and the whole text would be kept.
  return fmt::format("rm46sim: running, stopped by the debugger at {}\n", sim_->symbolize(pc)) +
         text.substr(text.find('\n') + 1);
}

}  // namespace rm46::gdb
