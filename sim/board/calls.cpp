// Calls into the image after a run stopped at an instruction boundary: the sweep's snapshot and
// its calls. A call runs the emulator from the function with the hooks as in a run; callbacks at
// the function's entry and at the return address take the model's clock and stop the call there.
// (A stop given to the emulator as an exit would be translated anew at every start.)
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "board/call_runner.hpp"
#include "board/impl.hpp"

namespace rm46::sim {

void Simulator::Impl::closeHeldBack(uint32_t nextPc) {
  if (calls.ready) return;
  if (!ran || res.reason != StopReason::Stopped)
    throw std::logic_error("Simulator: calls need a run stopped by requestStop() from a callback");
  // The stop came after the model's begin() of the instruction at the stop: it never executes.
  model->end(nullptr, 0, nextPc);
  inFlight = false;
  calls.ready = true;
}

namespace {

// Puts the callbacks at a call's entry and return in place (once each).
void markCall(Simulator& sim, Simulator::Impl& s, uint32_t entry, uint32_t back) {
  auto mark = [&](uint32_t addr, Simulator::Callback cb) {
    if (std::find(s.calls.marks.begin(), s.calls.marks.end(), addr) != s.calls.marks.end()) return;
    s.calls.marks.push_back(addr);
    sim.onEnter(addr, std::move(cb));
  };
  mark(entry, [&s, entry](Simulator&) {
    if (s.calls.active && s.calls.entry == entry && !s.calls.entered) {
      s.calls.entered = true;
      s.calls.issue = s.model->now();
    }
  });
  // At the return address the return branch has completed and the instruction there has issued,
  // in the cycle after the return unless it waits for something; it does not execute.
  mark(back, [&s, back](Simulator&) {
    if (s.calls.active && s.calls.back == back && s.calls.entered) {
      s.calls.returned = true;
      s.calls.end = s.model->now();
      if (s.calls.next && s.calls.next()) return;
      s.stop(StopReason::Stopped, std::string(), back);
    }
  });
}

// The state of a call about to start at its entry.
void startCall(Simulator::Impl& s) {
  s.calls.entered = s.calls.returned = false;
  s.inFlight = false;
  s.nacc = 0;
  s.calls.instr0 = s.instret;
}

CallRunner::Result resultOf(const Simulator::Impl& s) {
  CallRunner::Result r;
  r.instructions = s.instret - s.calls.instr0;
  if (s.calls.returned) {
    r.returned = true;
    r.cycles = s.calls.end - s.calls.issue;
  } else {
    r.message = s.res.message;
  }
  return r;
}

}  // namespace

CallRunner::Result CallRunner::call(uint32_t fn, uint32_t returnTo, uint64_t maxCycles) {
  Result r;
  callMany(fn, returnTo, maxCycles, 1, [](size_t) {}, [&r](size_t, const Result& one) { r = one; });
  return r;
}

size_t CallRunner::callMany(uint32_t fn, uint32_t returnTo, uint64_t maxCycles, size_t n,
                            const std::function<void(size_t)>& next,
                            const std::function<void(size_t, const Result&)>& done) {
  if (n == 0) return 0;
  Simulator::Impl& s = impl();
  const uint32_t entry = fn & ~1u, back = returnTo & ~1u;
  s.closeHeldBack(entry);
  markCall(sim_, s, entry, back);
  s.calls.entry = entry;
  s.calls.back = back;
  s.calls.active = true;
  s.stopping = false;
  s.res.reason = StopReason::Stopped;
  s.res.message.clear();
  // The call's budget, for the stop rules and for any time a poll lets pass, until it returns.
  const uint64_t runBudget = s.clock.budget();
  size_t i = 0, returned = 0;
  next(0);
  startCall(s);
  s.clock.setBudget(s.clock.now() + maxCycles);
  // A trace aimed at the function sees its calls start where a branch would have led.
  auto traceEntry = [&] {
    if (s.trace && s.trace->watches(entry)) s.trace->reach(entry, back, s.regs.reg(13));
  };
  traceEntry();
  s.calls.next = [&]() {
    s.clock.setBudget(runBudget);
    done(i, resultOf(s));
    ++returned;
    if (++i == n) return false;
    next(i);
    startCall(s);
    s.clock.setBudget(s.clock.now() + maxCycles);
    traceEntry();
    // Writing the pc from a hook ends the block there; the emulator goes on at the entry.
    s.regs.setPc(fn);
    return true;
  };
  s.runLoop(fn);
  s.calls.next = nullptr;
  s.clock.setBudget(runBudget);
  s.calls.active = false;
  if (i < n) {
    const Result r = resultOf(s);
    if (r.returned) throw std::logic_error("CallRunner::callMany: a call returned past its batch");
    done(i, r);
  }
  // The next call starts from its own entry; whatever stopped this one is over.
  s.res.reason = StopReason::Stopped;
  s.stopping = false;
  return returned;
}

void Simulator::setReg(unsigned n, uint32_t value) {
  if (n > 14) throw std::out_of_range(fmt::format("register r{} cannot be set (r0..r14)", n));
  impl_->regs.setReg(n, value);
}

uint32_t Simulator::fpReg(unsigned n) const {
  if (n > 31) throw std::out_of_range(fmt::format("register s{} does not exist", n));
  uint32_t v = 0;
  check(uc_reg_read(impl_->emu.get(), UC_ARM_REG_S0 + int(n), &v), "read VFP register");
  return v;
}

void Simulator::setFpReg(unsigned n, uint32_t bits) {
  if (n > 31) throw std::out_of_range(fmt::format("register s{} does not exist", n));
  check(uc_reg_write(impl_->emu.get(), UC_ARM_REG_S0 + int(n), &bits), "write VFP register");
}

void CallRunner::saveState(uint32_t fn) {
  Simulator::Impl& s = impl();
  // The replaying model keeps the state it was given as the root of what it replays.
  if (s.replaying)
    throw std::logic_error("CallRunner::saveState: the state is saved once, before replay()");
  s.closeHeldBack(fn & ~1u);
  if (!s.calls.savedCpu) {
    uc_context* c = nullptr;
    check(uc_context_alloc(s.emu.get(), &c), "allocate CPU context");
    s.calls.savedCpu.reset(c);
  }
  check(uc_context_save(s.emu.get(), s.calls.savedCpu.get()), "save CPU context");
  s.calls.savedModel = s.model->saveState();
}

void CallRunner::restoreCpu() {
  Simulator::Impl& s = impl();
  if (!s.calls.savedCpu) throw std::logic_error("CallRunner::restoreCpu: no saved state");
  check(uc_context_restore(s.emu.get(), s.calls.savedCpu.get()), "restore CPU context");
}

void CallRunner::restoreTiming() {
  Simulator::Impl& s = impl();
  if (!s.calls.savedModel) throw std::logic_error("CallRunner::restoreTiming: no saved state");
  s.model->restoreState(*s.calls.savedModel);
}

void CallRunner::replay() {
  Simulator::Impl& s = impl();
  if (!s.calls.savedModel) throw std::logic_error("CallRunner::replay: no saved state");
  if (s.debug) throw std::logic_error("CallRunner::replay: not under a debugger");
  if (!s.kind.replay || s.replaying) return;
  s.model = s.kind.replay(std::move(s.model), *s.calls.savedModel);
  s.replaying = true;
  s.ctx.model = s.model.get();
  s.clock.drive(*s.model);
  check(uc_hook_del(s.emu.get(), s.codeHookHandle), "remove the code hook");
  s.codeHookHandle = s.emu.hook(UC_HOOK_CODE, s.codeHook(false), &s, "code hook");
}

namespace {

void untimedReturn(uc_engine*, uint64_t address, uint32_t, void* user) {
  Simulator::Impl& s = *static_cast<Simulator::Impl*>(user);
  if (!s.calls.active || uint32_t(address) != s.calls.back) return;
  s.calls.entered = s.calls.returned = true;
  s.calls.issue = s.calls.end = 0;
  if (s.calls.next && s.calls.next()) return;
  s.stop(StopReason::Stopped, std::string(), uint32_t(address));
}

}  // namespace

void CallRunner::untimed(uint32_t returnTo, bool hookEach) {
  Simulator::Impl& s = impl();
  if (s.debug) throw std::logic_error("CallRunner::untimed: not under a debugger");
  check(uc_hook_del(s.emu.get(), s.codeHookHandle), "remove the code hook");
  const uint32_t back = returnTo & ~1u;
  s.codeHookHandle = hookEach ? s.emu.hook(UC_HOOK_CODE, reinterpret_cast<void*>(&untimedReturn), &s, "code hook")
                              : s.emu.hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&untimedReturn), &s,
                                           "return block hook", back, back);
}

void CallRunner::writeData(uint32_t addr, std::span<const uint8_t> in) {
  std::memcpy(impl().hostPtr(addr, in.size()), in.data(), in.size());
}

}  // namespace rm46::sim
