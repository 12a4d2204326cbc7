// The board's core: the per-instruction hook that drives the timing model, the slow path for the
// instructions the board executes itself, and the run loop around the emulator.
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "board/impl.hpp"
#include "cpu/arm.hpp"
#include "cpu/prechecks.hpp"
#include "memory_map.hpp"
#include "timing/r4f/params.hpp"
#include "timing/r4f/r4f_model.hpp"
#include "timing/r4f/replay.hpp"
#include "timing/simple.hpp"

namespace rm46::sim {

// --- The timing models, each with the hooks for its final class --------------------------------
// Each model runs under a hook made for its class, so that its per-instruction calls are not
// virtual and inline: through virtual calls the simple model cost as much as all the rest of the
// hook.

namespace {

template <class M>
ModelKind::Hooks hooksOf() {
  using I = Simulator::Impl;
  return {reinterpret_cast<void*>(&I::hookCode<M, false>), reinterpret_cast<void*>(&I::hookCode<M, true>)};
}

std::unique_ptr<timing::TimingModel> replayR4f(std::unique_ptr<timing::TimingModel> inner,
                                               const timing::TimingModel& root) {
  // The kind says the class: only an R4fModel is made under this entry.
  std::unique_ptr<timing::r4f::R4fModel> r4f(static_cast<timing::r4f::R4fModel*>(inner.release()));
  return std::make_unique<timing::r4f::ReplayModel>(std::move(r4f), root);
}

std::unique_ptr<timing::TimingModel> makeR4f(const timing::ParamOverrides& o) {
  return timing::makeR4fModel(timing::r4f::withOverrides(o));
}
std::unique_ptr<timing::TimingModel> makeSimple(const timing::ParamOverrides& o) {
  if (!o.empty())
    throw std::invalid_argument("the simple timing model has no parameters to override (they are the r4f model's)");
  return timing::makeSimpleModel();
}

// Replay pays only where the model costs more than the tree's look-ups: r4f.
const ModelKind kModels[] = {
    {{"r4f", "Cortex-R4F pipeline", true}, &makeR4f, hooksOf<timing::r4f::R4fModel>(), &replayR4f,
     hooksOf<timing::r4f::ReplayModel>()},
    {{"simple", "one cycle per instruction plus flash wait states", false}, &makeSimple,
     hooksOf<timing::SimpleModel>(), nullptr, {}},
};

const TimingModelInfo kInfos[] = {kModels[0].info, kModels[1].info};
static_assert(std::size(kInfos) == std::size(kModels));

}  // namespace

const ModelKind& ModelKind::named(std::string_view name) {
  for (const ModelKind& k : kModels)
    if (k.info.name == name) return k;
  std::string names;
  for (const ModelKind& k : kModels) names += fmt::format("{}{}", names.empty() ? "" : ", ", k.info.name);
  throw std::invalid_argument(fmt::format("unknown timing model '{}' (the models: {})", name, names));
}

std::span<const TimingModelInfo> timingModels() { return kInfos; }

const TimingModelInfo* findTimingModel(std::string_view name) {
  for (const TimingModelInfo& i : kInfos)
    if (i.name == name) return &i;
  return nullptr;
}

std::unique_ptr<timing::TimingModel> makeTimingModel(std::string_view name, const timing::ParamOverrides& overrides) {
  return ModelKind::named(name).make(overrides);
}

std::string timingModelChoices() {
  std::string out;
  for (size_t i = 0; i < std::size(kInfos); ++i)
    out += fmt::format("{}{} ({})", i == 0 ? "" : i + 1 == std::size(kInfos) ? " or " : ", ", kInfos[i].name,
                       kInfos[i].summary);
  return out;
}

void* Simulator::Impl::codeHook(bool debug) const {
  const ModelKind::Hooks& h = replaying ? kind.replayHooks : kind.hooks;
  return debug ? h.debug : h.plain;
}

Instr* Simulator::Impl::decodeSlow(uint32_t pc, uint32_t size, const uint8_t* mem, Instr* e, AccessPlan* p) {
  bool thumb = regs.cpsr() & arm::kPsrT;
  uint8_t buf[4] = {};
  if (!mem) {
    uc_mem_read(emu.get(), pc, buf, size);
    mem = buf;
  }
  uint32_t raw = instr::rawBits(mem, size, thumb);
  e->raw = raw;
  e->size = uint8_t(size);
  e->thumb = thumb;
  *p = accessPlanOf(raw, thumb, uint8_t(size));
  e->flags = instr::flagsOf(raw, thumb, uint8_t(size), sctlr, *p);
  if (callbacks.count(pc)) e->flags |= instr::kCallback;
  plan = p;
  // A load or store at a fixed distance from the pc (a literal) has its first address now: when
  // that is aligned, the alignment check (precheck()) has nothing to find when it executes.
  if ((e->flags & instr::kPrecheck) && p->base == 15 && (!p->pre || p->index == 0xFF))
    if (uint8_t align = precheck::alignmentOf(*p, sctlr); align > 1 && (firstAddress(*p, pc, regs) & (align - 1u)) == 0)
      e->flags &= ~instr::kPrecheck;
  if (p->kind == AccessPlan::Unknown && planned)
    warn(fmt::format("the data accesses of the instruction at {} are not modelled without --reference-timing; its "
                     "timing leaves them out",
                     symbols.symbolize(pc)));
  return e;
}

// The data accesses of the instruction about to execute, from its plan and the registers now.
void Simulator::Impl::dataAccesses(uint32_t pc) {
  const AccessPlan& p = *plan;
  const bool checked = checkedPc == pc;  // the alignment check computed the first address already
  checkedPc = 1;
  if (isPlainSingle(p)) {
    uint32_t addr = checked ? checkedAddr : regs.reg(p.base);
    if (!checked && p.pre) addr += uint32_t(p.imm);
    acc[0] = {addr, p.size, p.write};
    nacc = 1;
  } else if (checked) {
    nacc = accessesFrom(p, checkedAddr, regs, acc);
  } else {
    nacc = accessesOf(p, pc, regs, acc);
  }
  if (brackets.isOpen())
    for (unsigned i = 0; i < nacc; ++i) brackets.touch(acc[i].addr, false);
}

namespace {
// Whether the model's count can depend on the accesses of an instruction of plan p: for the simple
// model only the reads of loads (with wait states), never a store's. Exclusives and swaps are
// always applied: they also move the board's mirror of the exclusive monitor.
template <class M>
bool countsAccesses(const M&, const AccessPlan&) {
  return true;
}
template <>
bool countsAccesses(const timing::SimpleModel& m, const AccessPlan& p) {
  if (p.kind != AccessPlan::Single && p.kind != AccessPlan::Pair && p.kind != AccessPlan::Multi) return true;
  return !p.write && m.readsCost();
}
}  // namespace

template <class M, bool Debug>
void Simulator::Impl::hookCode(uc_engine*, uint64_t address, uint32_t size, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  M& model = static_cast<M&>(*s.model);
  uint32_t pc = uint32_t(address);
  if constexpr (Debug) {
    // Before the instruction before this one is finished in the model: a stop here leaves it in
    // flight, and the same calls follow when the run goes on.
    DebugPort& d = *s.debug;
    if (d.wants(s.exceptions.taken())) {
      const DebugPort::Action a = d.before(pc);
      if (a == DebugPort::Action::Replay) s.accessesAgain(pc);
      if (a != DebugPort::Action::Run) return;
    }
  }
  if (s.inFlight) {
    if (!s.planned) s.checkPlan();
    model.end(s.acc, s.nacc, pc);
    ++s.instret;
    if (s.slowEnd) s.afterInstruction(pc);
  }
  s.nacc = 0;
  if (s.bus.skipPending()) s.bus.applySkip(s.clock);
  Instr* d = s.entryFor(pc, size);
  s.curPc = pc;
  s.cur = *d;
  model.begin(timing::Fetch{pc, d->raw, d->size, d->thumb != 0}, s.regs);
  s.inFlight = true;
  if (s.brackets.isOpen()) s.brackets.touch(pc, true);
  if (d->flags) s.slowPath(*d, pc);
  if (s.inFlight) {
    if (!s.planned) {
      s.nplanned = accessesOf(*s.plan, pc, s.regs, s.plannedAcc);
    } else if (s.plan->kind != AccessPlan::None) {
      // Brackets see every access (the first flash access between two readings), a debugger's
      // replay takes them again: only the plain run leaves out those the model does not count.
      if (Debug || s.brackets.isOpen() || countsAccesses(model, *s.plan)) s.dataAccesses(pc);
      else s.checkedPc = 1;
    }
  }
  if (model.now() >= s.clock.deadline()) s.atDeadline();
}

void Simulator::Impl::accessesAgain(uint32_t pc) {
  // From its plan and the registers now (a debugger may have changed them), or recorded anew by
  // the reference path's memory hook.
  nacc = 0;
  if (planned) dataAccesses(pc);
  else nplanned = accessesOf(*plan, pc, regs, plannedAcc);
}

void Simulator::Impl::hookMem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  uint32_t a = uint32_t(address);
  if (s.nacc < kMaxAccesses) s.acc[s.nacc++] = timing::MemAccess{a, uint8_t(size), type == UC_MEM_WRITE};
  if (s.brackets.isOpen()) s.brackets.touch(a, false);
}

// On the reference path: the accesses the emulator reported against those the fast path takes
// from the plan. A difference is a warning, so that a comparison of the two paths shows it.
void Simulator::Impl::checkPlan() {
  bool same = nplanned == nacc;
  for (unsigned i = 0; same && i < nacc; ++i)
    same = acc[i].addr == plannedAcc[i].addr && acc[i].size == plannedAcc[i].size && acc[i].write == plannedAcc[i].write;
  if (same) return;
  auto list = [](const timing::MemAccess* a, unsigned n) {
    std::string out;
    for (unsigned i = 0; i < n; ++i)
      out += fmt::format("{}{} {:#010x}/{}", i ? ", " : "", a[i].write ? "write" : "read", a[i].addr, a[i].size);
    return n ? out : std::string("none");
  };
  warn(fmt::format("the instruction at {} accessed {}; its decoded plan gives {}", symbols.symbolize(curPc),
                   list(acc, nacc), list(plannedAcc, nplanned)));
}

// Callbacks, self loops, and the instructions the emulated R5 would not execute as the R4 does.
void Simulator::Impl::slowPath(const Instr& d, uint32_t pc) {
  if (d.flags & instr::kCall) {
    if (brackets.isOpen()) recordCall(d, pc);
    if (d.flags == instr::kCall) return;
  }
  if (d.flags & instr::kCallback) {
    // The ones there now, without copying them: entries are never erased, and one a callback adds
    // at this address goes behind them.
    auto [lo, hi] = callbacks.equal_range(pc);
    auto it = lo;
    for (auto n = std::distance(lo, hi); n > 0; --n, ++it) it->second(owner);
    if (stopping) return;
  }
  if ((d.flags & instr::kPrecheck) && precheck(d, pc)) return;
  if (d.flags & instr::kSelfLoop) {
    selfLoop(pc);
    return;
  }
  if (d.flags & instr::kPmu) pmuAccess(d, pc);
  if (d.flags & instr::kActlr) cp15.actlrAccess(d, pc);
  if (d.flags & (instr::kMidr | instr::kWfi | instr::kNotOnR4)) {
    if (!cp15.conditionHolds(d, regs.cpsr())) return;
    if (d.flags & instr::kWfi) {
      stop(StopReason::SelfLoop,
           fmt::format("WFI at {} waits for an interrupt, and nothing on the board raises one", symbols.symbolize(pc)),
           pc);
    } else if (d.flags & instr::kNotOnR4) {
      // The emulated R5 would divide; the R4 has no divide instruction in ARM state.
      takeException(ExceptionKind::Undefined, pc, 0);
    } else {  // MIDR (and its aliases): the R4's identity, not the emulated R5's
      cp15.midrRead(d, pc);
    }
  }
}

void Simulator::Impl::pmuAccess(const Instr& d, uint32_t pc) {
  Cp15::PmuOutcome o = cp15.pmuAccess(d, pc, model->now());
  if (o.undefined) takeException(ExceptionKind::Undefined, pc, 0);
  else if (o.cycleCounterRead) {
    brackets.counterRead(o.value, pc, regs.reg(14) & ~1u, regs.reg(13), regs.cpsr() & arm::kPsrModeMask, instret,
                         serial.size());
    if (trace) trace->counterRead(brackets.brackets().size(), brackets.isOpen());
  }
}

// A branch with link inside a bracket: what the bracket timed is found from these.
void Simulator::Impl::recordCall(const Instr& d, uint32_t pc) {
  uint32_t cpsr = regs.cpsr();
  if (!cp15.conditionHolds(d, cpsr)) return;
  arm::Call c = arm::decodeCall(d.raw, d.thumb, d.size, pc);
  uint32_t target = c.viaReg ? regs.reg(c.rm) & ~1u : c.target;
  brackets.call(pc, target, pc + d.size, regs.reg(13), cpsr & arm::kPsrModeMask);
}

// Per-instruction extras, only when asked for: the observer and the trace.
void Simulator::Impl::afterInstruction(uint32_t next) {
  const timing::InstrTiming& t = model->last();
  if (observer) observer(curPc, t);
  if (trace) {
    trace->instruction(curPc, cur, t);
    if (trace->watches(next)) trace->reach(next, regs.reg(14), regs.reg(13));
  }
}

void Simulator::Impl::takeException(ExceptionKind k, uint32_t faultPc, uint32_t faultAddr) {
  takeException(k, faultPc, faultAddr, {});
}

void Simulator::Impl::takeException(ExceptionKind k, uint32_t faultPc, uint32_t faultAddr, std::string_view cause) {
  bool thumb = regs.cpsr() & arm::kPsrT;
  uint32_t vector = exceptions.enter(k, faultPc, faultAddr, cur.size ? cur.size : (thumb ? 2 : 4), cause);
  if (inFlight) model->exception(vector);
  inFlight = false;
  if (trace) trace->exception(model->now(), k, faultPc, vector);
}

void Simulator::Impl::prefetchAbort(uint32_t addr) {
  curPc = addr;
  cur.size = 4;
  takeException(ExceptionKind::PrefetchAbort, addr, addr);
}

void Simulator::Impl::runLoop(uint32_t start) {
  uc_engine* uc = emu.get();
  auto resumeAt = [&] { return regs.pc() | ((regs.cpsr() & arm::kPsrT) ? 1u : 0u); };
  while (!stopping) {
    faults.clear();
    if (interrupted) break;
    if (blocks && blocks->leaving()) blocks->leave();
    // `until` is ignored: the emulator runs with an empty set of exits (Emulator), so that it
    // stops only where a hook asks it to. Given an `until`, it would drop the translation there
    // after every stop, a TLB miss per call at an unmapped address, code translated anew at a
    // mapped one.
    uc_err e = uc_emu_start(uc, start, 0, 0, 0);
    if (stopping || interrupted) break;
    uint32_t pc = regs.pc();
    start = resumeAt();
    if (const uint32_t at = blocks ? blocks->resume() : 0; at && e == UC_ERR_OK) start = at;
    if (debug && debug->paused() && e == UC_ERR_OK) return;
    if (e == UC_ERR_OK) {
      if (pendingResume) {  // stopped on purpose (e.g. to flush translated code); go on
        pendingResume = false;
        continue;
      }
      stop(StopReason::EmulatorError,
           fmt::format("the emulator stopped without a reason at {}", symbols.symbolize(pc)), pc);
      break;
    }
    if (!faults.onError(e, pc)) break;
    start = resumeAt();
  }
  if (interrupted && !stopping) {
    uint32_t pc = regs.pc();
    stop(StopReason::Interrupted, fmt::format("interrupted at {}", symbols.symbolize(pc)), pc);
  }
  if (blocks && blocks->active()) blocks->leave();  // whatever runs the engine next expects the code hook
}

void Simulator::Impl::atDeadline() {
  uint64_t now = clock.now();
  board->lin.update(now);
  board->sci.update(now);
  clock.rearm(std::min(board->lin.nextChange(), board->sci.nextChange()));
  if (clock.spent() && !stopping) stopAtCycleLimit();
}

void Simulator::Impl::drainSerial(bool runClock) {
  uint64_t now = clock.now();
  uint64_t done = std::max(board->lin.drainedAt(now), board->sci.drainedAt(now));
  // A model's advance() counts from its last completed cycle, which may lie before now().
  for (int i = 0; runClock && i < 4 && clock.now() < done; ++i) clock.advance(done - clock.now());
  board->lin.update(done);
  board->sci.update(done);
}

void Simulator::Impl::forgetDecoded(uint32_t addr) {
  if (blocks) blocks->forget();
  if (addr - kFlashBase < kFlashSize) flashCache[(addr - kFlashBase) >> 1].size = 0;
  if (addr - kRamBase < kRamSize) ramCache[(addr - kRamBase) >> 1].size = 0;
}

void Simulator::Impl::hostWrote(uint32_t addr, size_t n) {
  if (blocks) blocks->forget();
  for (size_t i = 0; i < n; i += 2) {
    uint32_t a = addr + uint32_t(i);
    if (a - kRamBase < kRamSize) ramCache[(a - kRamBase) >> 1].size = 0;
  }
  if (emu.get()) uc_ctl_remove_cache(emu.get(), addr, addr + n);
}

void Simulator::Impl::serialOut(uint8_t b) {
  serial.push_back(b);
  if (opts.serial) opts.serial->put(b);
}

void Simulator::Impl::warn(std::string_view m) {
  warnings.emplace_back(m);
  opts.onWarning(m);
}

}  // namespace rm46::sim
