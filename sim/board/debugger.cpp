// The run in steps and resumes: the debug variant of the code hook decides the stops, the watch
// hook (on RAM, only while a range is watched) sees the accesses.
#include "board/debugger.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "board/impl.hpp"
#include "cpu/arm.hpp"
#include "memory_map.hpp"
#include "peripherals/vim.hpp"

namespace rm46::sim {

namespace {
// The flag for runs that nobody can interrupt. DebugHook::stop points here between runs too, so it
// never keeps a pointer to a caller's flag after go() has returned.
const std::atomic<bool> kNever{false};

using Kind = DebugStop::Kind;

// Does an access of n bytes at a touch [lo, hi)? The end is computed in 64 bits so that it cannot
// wrap at the top of the address space. A 4-byte access at 0x0FFE ends at 0x1002 and so touches a
// range starting at 0x1000.
bool overlaps(uint32_t a, uint32_t n, uint32_t lo, uint32_t hi) { return a < hi && uint64_t(a) + n > lo; }

// Compares the offset with kRamSize - len instead of computing addr + len, which could wrap. The
// two tests before it keep both subtractions from going below zero.
bool inRam(uint32_t addr, uint32_t len) { return addr >= kRamBase && len <= kRamSize && addr - kRamBase <= kRamSize - len; }

// The host memory at addr (flash, RAM or VIM RAM) and how many bytes of it follow, or nothing.
struct Span {
  uint8_t* p = nullptr;
  size_t n = 0;
};
// The span ends with its region, so a caller copying a longer range has to ask again for the
// address after it.
Span memoryAt(Board& b, uint32_t addr) {
  auto in = [&](uint32_t base, size_t size, HostMemory& m) {
    // For an addr below base the unsigned difference wraps to a huge value, so this one comparison
    // checks both ends of the region.
    return addr - base < size ? Span{m.data() + (addr - base), size - (addr - base)} : Span{};
  };
  if (Span s = in(kFlashBase, kFlashSize, b.flash); s.p) return s;
  if (Span s = in(kRamBase, kRamSize, b.ram); s.p) return s;
  return in(vim::kRamBase, vim::kRamSize, b.vimRamMem);
}

}  // namespace

// Still null if the Debugger constructor threw before allocating the context.
DebugHook::~DebugHook() {
  if (before) uc_context_free(before);
}

// Builds the stop for the latest exception entry and marks all entries so far as reported;
// otherwise debugBefore would stop for the same entry again. pc is where execution stands now,
// while e->pc is the instruction that caused it.
DebugStop Simulator::Impl::exceptionStop(uint32_t pc) {
  debug->exceptions = exceptions.taken();
  DebugStop st;
  st.kind = Kind::Exception;
  st.pc = pc;
  if (const auto& e = exceptions.last()) {
    st.exception = e->kind;
    st.message = fmt::format("{} caused by the instruction at {}", exceptionName(e->kind), symbols.symbolize(e->pc));
    if (e->kind == ExceptionKind::DataAbort || e->kind == ExceptionKind::PrefetchAbort)
      st.message += fmt::format(" (address 0x{:08x})", e->addr);
    st.message += fmt::format("; entered at {}", symbols.symbolize(pc));
  }
  return st;
}

// Decides, before the instruction at pc runs, whether to run it, replay it or stop. The order
// matters: a stop already decided comes first, then an undone instruction, then the free pass for
// the first instruction of a resume. Among new stops an exception entry outranks the end of a
// step, so stepping an instruction that faults reports Exception, not Step.
Simulator::Impl::DebugAction Simulator::Impl::debugBefore(uint32_t pc) {
  DebugHook& d = *debug;
  auto rearm = [&] { d.armed = d.stepping || !d.breakpoints.empty(); };
  if (d.paused) {  // decided already (a watched access by the instruction before)
    uc_emu_stop(emu.get());
    return DebugAction::Stop;
  }
  if (d.replayPc) {
    const bool same = *d.replayPc == pc;
    // Forgotten even when pc differs: if the debugger has moved the pc, the instruction there is a
    // new one and must not count as begun.
    d.replayPc.reset();
    if (same) {
      d.first = false;
      rearm();
      // Its accesses again, as it runs again: from its plan and the registers now (a debugger may
      // have changed them), or recorded anew by the reference path's memory hook.
      nacc = 0;
      if (planned) dataAccesses(pc);
      else nplanned = accessesOf(*plan, pc, regs, plannedAcc);
      // No instruction has this number, so the watch hook takes a fresh snapshot at the next
      // access even if instret and curPc still match the undone attempt.
      d.watchInstr = ~0ull;
      return DebugAction::Replay;
    }
  }
  // Without this pass, resuming at a breakpoint would stop there again at once, and a step would
  // end before its instruction had run.
  if (d.first) {
    d.first = false;
    rearm();
    return DebugAction::Run;
  }
  DebugStop st;
  if (exceptions.taken() != d.exceptions) {
    st = exceptionStop(pc);
  } else if (d.stepping) {
    st.kind = Kind::Step;
  } else if (d.stop->load(std::memory_order_relaxed)) {
    st.kind = Kind::Interrupt;
  } else if (d.breakpoints.count(pc)) {
    st.kind = Kind::Breakpoint;
  } else {
    return DebugAction::Run;
  }
  st.pc = pc;
  d.last = std::move(st);
  d.paused = d.armed = true;
  uc_emu_stop(emu.get());
  return DebugAction::Stop;
}

// Runs on RAM accesses while a range is watched. It gathers what go() needs to undo the
// instruction, then looks for a matching watch. It can only ask the emulator to stop: the
// instruction still finishes, and go() takes it back afterwards.
void Simulator::Impl::hookWatch(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  DebugHook& d = *s.debug;
  const uint32_t a = uint32_t(address);
  // An instruction can make several accesses, as a load or store multiple does. Only the first may
  // take the snapshot, since later ones could save registers already changed.
  if (d.watchInstr != s.instret || d.watchPc != s.curPc) {
    // The first RAM access of an instruction: the emulator has not yet changed its registers.
    d.watchInstr = s.instret;
    d.watchPc = s.curPc;
    d.stores.clear();
    uc_context_save(uc, d.before);
  }
  const bool write = type == UC_MEM_WRITE;
  // The hook is called before the store takes effect, so RAM still holds the old bytes.
  if (write && inRam(a, uint32_t(size)) && size <= 8) {
    DebugHook::Old o{a, uint8_t(size), {}};
    std::memcpy(o.bytes, s.board->ram.data() + (a - kRamBase), size_t(size));
    d.stores.push_back(o);
  }
  // The first hit is the one reported. This return comes after the recording above because the
  // rest of the instruction's stores must be undone as well.
  if (d.hit) return;
  for (const DebugHook::Watch& w : d.watches) {
    if (!overlaps(a, uint32_t(size), w.lo, w.hi)) continue;
    // WatchKind::Access fails neither test and so matches reads and writes.
    if ((w.kind == WatchKind::Write && !write) || (w.kind == WatchKind::Read && write)) continue;
    DebugStop st;
    st.kind = Kind::Watchpoint;
    st.pc = s.curPc;
    // With a range starting at 0x12, a 4-byte access at 0x10 reports 0x12, and one at 0x14 reports
    // 0x14.
    st.watchAddress = std::max(a, w.lo);
    st.watchKind = w.kind;
    d.hit = st;
    d.paused = d.armed = true;
    uc_emu_stop(uc);
    return;
  }
}

// Swaps the plain code hook for its debug variant, which has to happen before the first
// instruction runs. The register context is allocated once here and reused for every watched
// instruction.
Debugger::Debugger(Simulator& sim) : sim_(sim) {
  Simulator::Impl& s = *sim.impl_;
  if (s.ran || s.debug) throw std::logic_error("Debugger: the simulator has run or has a debugger already");
  s.debug = std::make_unique<DebugHook>();
  s.debug->stop = &kNever;
  check(uc_hook_del(s.emu.get(), s.codeHookHandle), "remove the code hook");
  s.codeHookHandle = s.emu.hook(UC_HOOK_CODE, s.codeHook(true), &s, "debug code hook");
  check(uc_context_alloc(s.emu.get(), &s.debug->before), "allocate a register context");
  s.begin();
  // Entries counted up to here are not news to the debugger.
  s.debug->exceptions = s.exceptions.taken();
}

Debugger::~Debugger() = default;

bool Debugger::ended() const { return sim_.impl_->stopping; }

// The one path behind step, resume, runToEnd and kill: set up the hook's state, run until
// something stops the emulator, then turn the outcome into a DebugStop. The end of the run
// outranks an exception, which outranks a watch hit. If none of these applies, the stop is the one
// debugBefore left in d.last.
DebugStop Debugger::go(const std::atomic<bool>* stop, bool stepping) {
  Simulator::Impl& s = *sim_.impl_;
  DebugHook& d = *s.debug;
  auto endStop = [&] {
    // finish() must run once only; later calls just repeat the Ended stop from the stored result.
    if (!finished_) {
      finished_ = true;
      s.finish();
    }
    DebugStop e;
    e.kind = Kind::Ended;
    e.pc = s.res.pc;
    e.message = s.res.message;
    return e;
  };
  if (s.stopping) return endStop();
  d.stop = stop;
  d.stepping = stepping;
  d.first = d.armed = true;
  d.paused = false;
  d.hit.reset();
  // Bit 0 of the start address selects Thumb state, so it is taken from the CPSR's T bit.
  s.runLoop(s.regs.pc() | ((s.regs.cpsr() & arm::kPsrT) ? 1u : 0u));
  d.stop = &kNever;
  d.stepping = false;
  d.paused = false;
  d.armed = !d.breakpoints.empty();
  if (s.stopping) return endStop();
  if (d.hit && s.exceptions.taken() != d.exceptions) {
    // The watched instruction faulted: the exception it entered is the stop, nothing is undone.
    d.last = s.exceptionStop(s.regs.pc());
  } else if (d.hit) {
    // Undo the instruction that made the watched access: the debugger expects to stop before it.
    check(uc_context_restore(s.emu.get(), d.before), "restore the registers");
    // Newest first, so that the oldest value lands last. If one instruction changed a byte from 1
    // to 2 and then to 3, the records hold 1 and 2; going backwards writes 2, then 1.
    for (auto it = d.stores.rbegin(); it != d.stores.rend(); ++it) {
      std::memcpy(s.board->ram.data() + (it->addr - kRamBase), it->bytes, it->size);
      s.hostWrote(it->addr, it->size);
    }
    s.regs.setPc(d.hit->pc | ((s.regs.cpsr() & arm::kPsrT) ? 1u : 0u));
    // Tells debugBefore that the model has begun this instruction already, so that it is not
    // counted twice.
    d.replayPc = d.hit->pc;
    d.last = *d.hit;
    d.armed = true;
  }
  d.hit.reset();
  d.stores.clear();
  d.watchInstr = ~0ull;
  // What the line has sent by now is out; nothing more while stopped.
  const uint64_t now = s.model->now();
  s.board->lin.update(now);
  s.board->sci.update(now);
  if (s.opts.serial) s.opts.serial->flush();
  return d.last;
}

DebugStop Debugger::step() { return go(&kNever, true); }
DebugStop Debugger::resume(const std::atomic<bool>& stop) { return go(&stop, false); }

RunResult Debugger::runToEnd() {
  Simulator::Impl& s = *sim_.impl_;
  s.debug->breakpoints.clear();
  // Iterates over a copy because removeWatch erases from the vector itself.
  for (const auto& w : std::vector<DebugHook::Watch>(s.debug->watches)) removeWatch(w.kind, w.lo, w.hi - w.lo);
  DebugStop st;
  do st = go(&kNever, false);  // exception entries stop it; nothing else can
  while (st.kind != Kind::Ended);
  return s.res;
}

RunResult Debugger::kill() {
  Simulator::Impl& s = *sim_.impl_;
  // A run that is already over keeps its own result instead of becoming Killed.
  if (!s.stopping) {
    const uint32_t pc = s.regs.pc();
    s.stop(StopReason::Killed, fmt::format("killed by the debugger at {}", s.symbols.symbolize(pc)), pc);
  }
  go(&kNever, false);  // reads back
  return s.res;
}

void Debugger::setBreakpoint(uint32_t addr) {
  DebugHook& d = *sim_.impl_->debug;
  // Symbols of Thumb functions carry bit 0, while the hook compares plain instruction addresses:
  // 0x1235 is stored as 0x1234.
  d.breakpoints.insert(addr & ~1u);
  d.armed = true;
}

bool Debugger::clearBreakpoint(uint32_t addr) {
  DebugHook& d = *sim_.impl_->debug;
  auto it = d.breakpoints.find(addr & ~1u);
  if (it == d.breakpoints.end()) return false;
  // Erasing by iterator removes one copy; erasing by value would drop every breakpoint set at this
  // address.
  d.breakpoints.erase(it);
  return true;
}

bool Debugger::addWatch(WatchKind kind, uint32_t addr, uint32_t len) {
  Simulator::Impl& s = *sim_.impl_;
  DebugHook& d = *s.debug;
  if (len == 0 || !inRam(addr, len)) return false;
  // One hook over the whole RAM serves all ranges, so it is installed with the first and removed
  // with the last.
  if (d.watches.empty()) {
    d.watchHook = s.emu.hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Simulator::Impl::hookWatch),
                             &s, "watch hook", kRamBase, kRamBase + kRamSize - 1);
    uc_ctl_flush_tlb(s.emu.get());  // translated code decides at translation which hooks it calls
  }
  d.watches.push_back({kind, addr, addr + len});
  return true;
}

// Matches only the exact kind, start and length given to addWatch. A range added twice has to be
// removed twice.
bool Debugger::removeWatch(WatchKind kind, uint32_t addr, uint32_t len) {
  Simulator::Impl& s = *sim_.impl_;
  DebugHook& d = *s.debug;
  auto it = std::find_if(d.watches.begin(), d.watches.end(), [&](const DebugHook::Watch& w) {
    return w.kind == kind && w.lo == addr && w.hi - w.lo == len;
  });
  if (it == d.watches.end()) return false;
  d.watches.erase(it);
  if (d.watches.empty()) {
    check(uc_hook_del(s.emu.get(), d.watchHook), "remove the watch hook");
    d.watchHook = 0;
    // Code translated while the hook existed has to be translated again without the calls to it.
    uc_ctl_flush_tlb(s.emu.get());
  }
  return true;
}

// Copies piece by piece, a memory region or a register word at a time, and returns a short count
// at the first address that nothing answers for.
size_t Debugger::read(uint32_t addr, uint8_t* out, size_t n) {
  Simulator::Impl& s = *sim_.impl_;
  Board& b = *s.board;
  size_t done = 0;
  // The 64-bit sum ends the loop at the top of the address space instead of wrapping round to
  // address 0.
  while (done < n && uint64_t(addr) + done <= 0xFFFFFFFFull) {
    const uint32_t a = addr + uint32_t(done);
    if (Span m = memoryAt(b, a); m.p) {
      const size_t k = std::min(n - done, m.n);
      std::memcpy(out + done, m.p, k);
      done += k;
      continue;
    }
    // A register frame: the frame's own read, not the bus's (which counts polls for time skip,
    // warns and may stop the run). The frames' read callbacks only compute.
    Peripheral* p = s.bus.frameAt(a);
    uint32_t word = 0;
    if (!p || !p->read((a - p->base()) & ~3u, word)) break;
    // Up to the end of this word at most. Four bytes from offset 6 take two here, from bits 16 to
    // 31 of the word at 4, and the next round reads the word at 8.
    const size_t k = std::min<size_t>(n - done, 4 - (a & 3));
    for (size_t i = 0; i < k; ++i) out[done + i] = uint8_t(word >> (8 * ((a & 3) + i)));
    done += k;
  }
  return done;
}

size_t Debugger::write(uint32_t addr, const uint8_t* in, size_t n) {
  Simulator::Impl& s = *sim_.impl_;
  Board& b = *s.board;
  size_t done = 0;
  while (done < n && uint64_t(addr) + done <= 0xFFFFFFFFull) {
    const uint32_t a = addr + uint32_t(done);
    if (Span m = memoryAt(b, a); m.p) {
      const size_t k = std::min(n - done, m.n);
      std::memcpy(m.p, in + done, k);
      s.hostWrote(a, k);
      done += k;
      continue;
    }
    Peripheral* p = s.bus.frameAt(a);
    // Tested before writing, so that the count covers only bytes that had a register to go to.
    if (!p || !p->regAt((a - p->base()) & ~3u)) break;
    const size_t k = std::min<size_t>(n - done, 4 - (a & 3));
    uint32_t value = 0;
    // Puts each byte at its place in the word: a single 0xAB for offset 5 becomes 0xAB00. The
    // lanes passed below tell the frame which bytes are meant.
    for (size_t i = 0; i < k; ++i) value |= uint32_t(in[done + i]) << (8 * ((a & 3) + i));
    p->write((a - p->base()) & ~3u, value, lanesOf(a, unsigned(k)));
    done += k;
  }
  return done;
}

uint32_t Debugger::reg(unsigned n) const { return sim_.impl_->regs.reg(n); }
void Debugger::setReg(unsigned n, uint32_t v) {
  Registers& r = sim_.impl_->regs;
  // Bit 0 of v is dropped and replaced by the current T bit, so a new pc cannot switch between ARM
  // and Thumb.
  if ((n & 15) == 15) r.setPc((v & ~1u) | ((r.cpsr() & arm::kPsrT) ? 1u : 0u));
  else r.setReg(n, v);
}
uint32_t Debugger::cpsr() const { return sim_.impl_->regs.cpsr(); }
void Debugger::setCpsr(uint32_t v) { sim_.impl_->regs.setCpsr(v); }
uint64_t Debugger::dreg(unsigned n) const {
  uint64_t v = 0;
  // The mask keeps the number within d0 to d15, so 16 means d0 again.
  uc_reg_read(sim_.impl_->emu.get(), UC_ARM_REG_D0 + int(n & 15), &v);
  return v;
}
void Debugger::setDreg(unsigned n, uint64_t v) { uc_reg_write(sim_.impl_->emu.get(), UC_ARM_REG_D0 + int(n & 15), &v); }
uint32_t Debugger::fpscr() const { return sim_.impl_->regs.fpscr(); }
void Debugger::setFpscr(uint32_t v) { uc_reg_write(sim_.impl_->emu.get(), UC_ARM_REG_FPSCR, &v); }

}  // namespace rm46::sim
