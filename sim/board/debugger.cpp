// The run in steps and resumes: the core's code hook asks the session before every instruction
// whether to stop, the watch hook (on RAM, only while a range is watched) sees the accesses.
#include "board/debugger.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "board/board.hpp"
#include "board/debug_face.hpp"
#include "board/emulator.hpp"
#include "bus/peripheral_bus.hpp"
#include "cpu/arm.hpp"
#include "cpu/registers.hpp"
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

// A Debugger's state: the stops it decides before an instruction, the watched accesses it can
// undo. The core owns it as its DebugPort; it reaches the board through its DebugFace.
class DebugSession final : public DebugPort {
 public:
  explicit DebugSession(Simulator& sim) : face(sim) { stop_ = &kNever; }
  ~DebugSession() override {
    if (undo) uc_context_free(undo);
  }
  void attached() {  // the core has it and the run's start is set up
    check(uc_context_alloc(face.emu().get(), &undo), "allocate a register context");
    exceptions_ = face.exceptions().taken();
  }

  Action before(uint32_t pc) override;
  DebugStop go(const std::atomic<bool>* stop, bool stepping);
  DebugStop exceptionStop(uint32_t pc);  // the exception entered last, now at pc
  static void hookWatch(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
  void arm() { armed_ = true; }

  DebugFace face;
  bool first = false;     // the next hook is the first of a resume: no stop there
  bool stepping = false;
  std::multiset<uint32_t> breakpoints;
  DebugStop last;

  struct Watch {
    WatchKind kind;
    uint32_t lo, hi;
  };
  std::vector<Watch> watches;
  uc_hook watchHook = 0;
  // The instruction whose accesses the watch hook saw: its registers before it ran, and the RAM
  // bytes its stores replaced, so that a hit can be undone (the emulator finishes the instruction).
  uint64_t watchInstr = ~0ull;
  uint32_t watchPc = 0;
  uc_context* undo = nullptr;
  struct Old {
    uint32_t addr;
    uint8_t size;
    uint8_t bytes[8];
  };
  std::vector<Old> stores;
  std::optional<DebugStop> hit;
  // After an undone hit: the instruction at replayPc is in flight already (begun in the model);
  // the next hook there only lets it run again.
  std::optional<uint32_t> replayPc;
  bool finished = false;  // the run's end is read back
};

DebugStop DebugSession::exceptionStop(uint32_t pc) {
  const Exceptions& ex = face.exceptions();
  exceptions_ = ex.taken();
  DebugStop st;
  st.kind = Kind::Exception;
  st.pc = pc;
  if (const auto& e = ex.last()) {
    st.exception = e->kind;
    st.message = fmt::format("{} caused by the instruction at {}", exceptionName(e->kind), face.symbolize(e->pc));
    if (e->kind == ExceptionKind::DataAbort || e->kind == ExceptionKind::PrefetchAbort)
      st.message += fmt::format(" (address 0x{:08x})", e->addr);
    st.message += fmt::format("; entered at {}", face.symbolize(pc));
  }
  return st;
}

DebugPort::Action DebugSession::before(uint32_t pc) {
  auto rearm = [&] { armed_ = stepping || !breakpoints.empty(); };
  if (paused_) {  // decided already (a watched access by the instruction before)
    uc_emu_stop(face.emu().get());
    return Action::Stop;
  }
  if (replayPc) {
    const bool same = *replayPc == pc;
    replayPc.reset();
    if (same) {
      first = false;
      rearm();
      watchInstr = ~0ull;
      return Action::Replay;
    }
  }
  if (first) {
    first = false;
    rearm();
    return Action::Run;
  }
  DebugStop st;
  if (face.exceptions().taken() != exceptions_) {
    st = exceptionStop(pc);
  } else if (stepping) {
    st.kind = Kind::Step;
  } else if (stop_->load(std::memory_order_relaxed)) {
    st.kind = Kind::Interrupt;
  } else if (breakpoints.count(pc)) {
    st.kind = Kind::Breakpoint;
  } else {
    return Action::Run;
  }
  st.pc = pc;
  last = std::move(st);
  paused_ = armed_ = true;
  uc_emu_stop(face.emu().get());
  return Action::Stop;
}

void DebugSession::hookWatch(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  DebugSession& d = *static_cast<DebugSession*>(user);
  const uint32_t a = uint32_t(address);
  const uint64_t instret = d.face.instret();
  const uint32_t pc = d.face.pc();
  if (d.watchInstr != instret || d.watchPc != pc) {
    // The first RAM access of an instruction: the emulator has not yet changed its registers.
    d.watchInstr = instret;
    d.watchPc = pc;
    d.stores.clear();
    uc_context_save(uc, d.undo);
  }
  const bool write = type == UC_MEM_WRITE;
  if (write && inRam(a, uint32_t(size)) && size <= 8) {
    Old o{a, uint8_t(size), {}};
    std::memcpy(o.bytes, d.face.board().ram.data() + (a - kRamBase), size_t(size));
    d.stores.push_back(o);
  }
  if (d.hit) return;
  for (const Watch& w : d.watches) {
    if (!overlaps(a, uint32_t(size), w.lo, w.hi)) continue;
    if ((w.kind == WatchKind::Write && !write) || (w.kind == WatchKind::Read && write)) continue;
    DebugStop st;
    st.kind = Kind::Watchpoint;
    st.pc = pc;
    st.watchAddress = std::max(a, w.lo);
    st.watchKind = w.kind;
    d.hit = st;
    d.paused_ = d.armed_ = true;
    uc_emu_stop(uc);
    return;
  }
}

DebugStop DebugSession::go(const std::atomic<bool>* stop, bool step) {
  Registers& regs = face.regs();
  auto endStop = [&] {
    if (!finished) {
      finished = true;
      face.finish();
    }
    DebugStop e;
    e.kind = Kind::Ended;
    e.pc = face.result().pc;
    e.message = face.result().message;
    return e;
  };
  if (face.ended()) return endStop();
  stop_ = stop;
  stepping = step;
  first = armed_ = true;
  paused_ = false;
  hit.reset();
  face.runFrom(regs.pc() | ((regs.cpsr() & arm::kPsrT) ? 1u : 0u));
  stop_ = &kNever;
  stepping = false;
  paused_ = false;
  armed_ = !breakpoints.empty();
  if (face.ended()) return endStop();
  if (hit && face.exceptions().taken() != exceptions_) {
    // The watched instruction faulted: the exception it entered is the stop, nothing is undone.
    last = exceptionStop(regs.pc());
  } else if (hit) {
    // Undo the instruction that made the watched access: the debugger expects to stop before it.
    check(uc_context_restore(face.emu().get(), undo), "restore the registers");
    for (auto it = stores.rbegin(); it != stores.rend(); ++it) {
      std::memcpy(face.board().ram.data() + (it->addr - kRamBase), it->bytes, it->size);
      face.hostWrote(it->addr, it->size);
    }
    regs.setPc(hit->pc | ((regs.cpsr() & arm::kPsrT) ? 1u : 0u));
    replayPc = hit->pc;
    last = *hit;
    armed_ = true;
  }
  hit.reset();
  stores.clear();
  watchInstr = ~0ull;
  // What the line has sent by now is out; nothing more while stopped.
  face.flushSerial();
  return last;
}

Debugger::Debugger(Simulator& sim) : sim_(sim) {
  auto session = std::make_unique<DebugSession>(sim);
  DebugSession& d = *session;
  d.face.attach(std::move(session));
  d_ = &d;
  d.attached();
}

Debugger::~Debugger() = default;

bool Debugger::ended() const { return d_->face.ended(); }

DebugStop Debugger::go(const std::atomic<bool>* stop, bool stepping) { return d_->go(stop, stepping); }

DebugStop Debugger::step() { return go(&kNever, true); }
DebugStop Debugger::resume(const std::atomic<bool>& stop) { return go(&stop, false); }

RunResult Debugger::runToEnd() {
  d_->breakpoints.clear();
  for (const auto& w : std::vector<DebugSession::Watch>(d_->watches)) removeWatch(w.kind, w.lo, w.hi - w.lo);
  DebugStop st;
  do st = go(&kNever, false);  // exception entries stop it; nothing else can
  while (st.kind != Kind::Ended);
  return d_->face.result();
}

RunResult Debugger::kill() {
  const DebugFace& f = d_->face;
  if (!f.ended()) {
    const uint32_t pc = f.regs().pc();
    f.kill(fmt::format("killed by the debugger at {}", f.symbolize(pc)), pc);
  }
  go(&kNever, false);  // reads back
  return f.result();
}

void Debugger::setBreakpoint(uint32_t addr) {
  d_->breakpoints.insert(addr & ~1u);
  d_->arm();
}

bool Debugger::clearBreakpoint(uint32_t addr) {
  DebugSession& d = *d_;
  auto it = d.breakpoints.find(addr & ~1u);
  if (it == d.breakpoints.end()) return false;
  d.breakpoints.erase(it);
  return true;
}

bool Debugger::addWatch(WatchKind kind, uint32_t addr, uint32_t len) {
  DebugSession& d = *d_;
  if (len == 0 || !inRam(addr, len)) return false;
  if (d.watches.empty()) {
    d.watchHook = d.face.emu().hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&DebugSession::hookWatch),
                                  &d, "watch hook", kRamBase, kRamBase + kRamSize - 1);
    uc_ctl_flush_tlb(d.face.emu().get());  // translated code decides at translation which hooks it calls
  }
  d.watches.push_back({kind, addr, addr + len});
  return true;
}

bool Debugger::removeWatch(WatchKind kind, uint32_t addr, uint32_t len) {
  DebugSession& d = *d_;
  auto it = std::find_if(d.watches.begin(), d.watches.end(), [&](const DebugSession::Watch& w) {
    return w.kind == kind && w.lo == addr && w.hi - w.lo == len;
  });
  if (it == d.watches.end()) return false;
  d.watches.erase(it);
  if (d.watches.empty()) {
    check(uc_hook_del(d.face.emu().get(), d.watchHook), "remove the watch hook");
    d.watchHook = 0;
    uc_ctl_flush_tlb(d.face.emu().get());
  }
  return true;
}

size_t Debugger::read(uint32_t addr, uint8_t* out, size_t n) {
  const DebugFace& f = d_->face;
  Board& b = f.board();
  size_t done = 0;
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
    Peripheral* p = f.bus().frameAt(a);
    uint32_t word = 0;
    if (!p || !p->read((a - p->base()) & ~3u, word)) break;
    const size_t k = std::min<size_t>(n - done, 4 - (a & 3));
    for (size_t i = 0; i < k; ++i) out[done + i] = uint8_t(word >> (8 * ((a & 3) + i)));
    done += k;
  }
  return done;
}

size_t Debugger::write(uint32_t addr, const uint8_t* in, size_t n) {
  const DebugFace& f = d_->face;
  Board& b = f.board();
  size_t done = 0;
  while (done < n && uint64_t(addr) + done <= 0xFFFFFFFFull) {
    const uint32_t a = addr + uint32_t(done);
    if (Span m = memoryAt(b, a); m.p) {
      const size_t k = std::min(n - done, m.n);
      std::memcpy(m.p, in + done, k);
      f.hostWrote(a, k);
      done += k;
      continue;
    }
    Peripheral* p = f.bus().frameAt(a);
    if (!p || !p->regAt((a - p->base()) & ~3u)) break;
    const size_t k = std::min<size_t>(n - done, 4 - (a & 3));
    uint32_t value = 0;
    for (size_t i = 0; i < k; ++i) value |= uint32_t(in[done + i]) << (8 * ((a & 3) + i));
    p->write((a - p->base()) & ~3u, value, lanesOf(a, unsigned(k)));
    done += k;
  }
  return done;
}

uint32_t Debugger::reg(unsigned n) const { return d_->face.regs().reg(n); }
void Debugger::setReg(unsigned n, uint32_t v) {
  Registers& r = d_->face.regs();
  if ((n & 15) == 15) r.setPc((v & ~1u) | ((r.cpsr() & arm::kPsrT) ? 1u : 0u));
  else r.setReg(n, v);
}
uint32_t Debugger::cpsr() const { return d_->face.regs().cpsr(); }
void Debugger::setCpsr(uint32_t v) { d_->face.regs().setCpsr(v); }
uint64_t Debugger::dreg(unsigned n) const {
  uint64_t v = 0;
  uc_reg_read(d_->face.emu().get(), UC_ARM_REG_D0 + int(n & 15), &v);
  return v;
}
void Debugger::setDreg(unsigned n, uint64_t v) { uc_reg_write(d_->face.emu().get(), UC_ARM_REG_D0 + int(n & 15), &v); }
uint32_t Debugger::fpscr() const { return d_->face.regs().fpscr(); }
void Debugger::setFpscr(uint32_t v) { uc_reg_write(d_->face.emu().get(), UC_ARM_REG_FPSCR, &v); }

}  // namespace rm46::sim
