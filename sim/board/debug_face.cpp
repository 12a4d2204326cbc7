// The debugger's face of the board and its seat in the core: what board/debugger.cpp may reach.
#include "board/debug_face.hpp"

#include <stdexcept>

#include "board/impl.hpp"

namespace rm46::sim {

DebugFace::DebugFace(Simulator& sim) : s_(sim.impl_.get()) {}

// Works only before the first run and once per simulator. CallRunner's replay() and untimed()
// refuse a simulator that has a port.
void DebugFace::attach(std::unique_ptr<DebugPort> port) {
  Simulator::Impl& s = *s_;
  if (s.ran || s.debug) throw std::logic_error("Debugger: the simulator has run or has a debugger already");
  // The port goes in before the hook: the debug variant of hookCode() dereferences it at every
  // instruction without a null check.
  s.debug = std::move(port);
  check(uc_hook_del(s.emu.get(), s.codeHookHandle), "remove the code hook");
  s.codeHookHandle = s.emu.hook(UC_HOOK_CODE, s.codeHook(true), &s, "debug code hook");
  s.begin();
}

Emulator& DebugFace::emu() const { return s_->emu; }
Registers& DebugFace::regs() const { return s_->regs; }
Board& DebugFace::board() const { return *s_->board; }
PeripheralBus& DebugFace::bus() const { return s_->bus; }
const Exceptions& DebugFace::exceptions() const { return s_->exceptions; }
std::string DebugFace::symbolize(uint32_t addr) const { return s_->symbols.symbolize(addr); }
// hookCode() sets curPc after DebugPort::before() returns Run, so during a stop there this is
// still the previous instruction.
uint32_t DebugFace::pc() const { return s_->curPc; }
uint64_t DebugFace::instret() const { return s_->instret; }
void DebugFace::hostWrote(uint32_t addr, size_t n) const { s_->hostWrote(addr, n); }

// Bit 0 of start selects Thumb. A pause returns with ended() false, and the run can go on from
// there.
void DebugFace::runFrom(uint32_t start) const { s_->runLoop(start); }
bool DebugFace::ended() const { return s_->stopping; }
void DebugFace::kill(std::string message, uint32_t pc) const { s_->stop(StopReason::Killed, std::move(message), pc); }
void DebugFace::finish() const { s_->finish(); }
const RunResult& DebugFace::result() const { return s_->res; }

// Updates both ports to the model's present cycle only; unlike drainSerial(), it never advances
// the clock.
void DebugFace::flushSerial() const {
  const uint64_t now = s_->model->now();
  s_->board->lin.update(now);
  s_->board->sci.update(now);
  if (s_->opts.serial) s_->opts.serial->flush();
}

}  // namespace rm46::sim
