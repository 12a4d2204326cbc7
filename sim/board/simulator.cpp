// The board as an emulator sample builds it: open the engine, map the memories, load the image,
// hook the instructions and accesses, run, read back. The parts each step uses live in their rooms
// (bus/, cpu/, loader/, report/); the hook and the run loop in core.cpp.
#include <cstring>

#include <fmt/format.h>

#include "board/impl.hpp"
#include "cpu/arm.hpp"
#include "memory_map.hpp"

namespace rm46::sim {

namespace {

Options checked(Options o) {
  if (!o.onWarning) o.onWarning = [](std::string_view m) { fmt::print(stderr, "rm46sim: warning: {}\n", m); };
  if (!(o.oscMHz > 0 && o.oscMHz < 1000))
    throw std::invalid_argument(fmt::format("oscillator frequency {} MHz is out of range (0, 1000)", o.oscMHz));
  return o;
}

}  // namespace

Simulator::Impl::Impl(Simulator& self, std::span<const uint8_t> elf, std::string name, Options o)
    : owner(self),
      opts(checked(std::move(o))),
      kind(ModelKind::named(opts.timing)),
      model(kind.make(opts.timingParams)),
      clock(opts.maxCycles, *model),
      ctx{&clock, model.get(), [this](std::string_view m) { warn(m); }, [this] { return curPc; },
          [this](uint32_t a) { return symbols.symbolize(a); }},
      board(std::make_unique<Board>(
          ctx, opts.oscMHz, [this](uint8_t b) { serialOut(b); },
          [](uint8_t) {},  // the stand-alone SCI's pins are not connected
          [this](uint32_t addr, size_t n) { hostWrote(addr, n); })),
      emu(),  // open
      regs(emu.get()),
      bus(BusFrames{board->frames, &board->lin, &board->sci, board->sys, board->pcr}, ctx, symbols, curPc, instret,
          {opts.unimplemented == UnimplementedAccess::Error, opts.timeSkip},
          [this](std::string m, uint32_t pc) { stop(StopReason::Unimplemented, std::move(m), pc); }),
      cp15(regs),
      exceptions(regs),
      faults(opts.unimplemented == UnimplementedAccess::Error, symbols, *this) {
  slowEnd = opts.trace;
  for (Sci* port : {&board->lin, &board->sci})
    port->onFrameScheduled([this](uint64_t at) { clock.wakeAt(at); });
  board->flashWrapper.reset();  // tells the model the reset wait states
  bus.onStall([this](std::string poll, uint32_t pc) { stalled(poll, pc); });
  injectFaults(opts.inject, board->sys, board->esm, board->lin, board->sci);
  mapMemories();
  loadImage(elf, name);
  if (opts.imageBudget && image.cyclesNeeded > opts.maxCycles) {
    opts.maxCycles = *image.cyclesNeeded;
    clock.setBudget(opts.maxCycles);
  }
  installHooks();
}

void Simulator::Impl::mapMemories() {
  emu.map(kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, board->flash.data(), "map flash");
  emu.map(kRamBase, kRamSize, UC_PROT_ALL, board->ram.data(), "map RAM");
  bus.mapFrames(emu.get());
  flashCache.assign(kFlashSize / 2, Instr{});
  ramCache.assign(kRamSize / 2, Instr{});
  auto plans = [](size_t n) {
    auto* p = static_cast<AccessPlan*>(std::calloc(n, sizeof(AccessPlan)));
    if (!p) throw std::bad_alloc();
    return p;
  };
  flashPlans.reset(plans(kFlashSize / 2));
  ramPlans.reset(plans(kRamSize / 2));
}

void Simulator::Impl::loadImage(std::span<const uint8_t> elf, const std::string& name) {
  image = ElfImage::load(elf, name, std::span<uint8_t>(board->flash.data(), board->flash.size()));
  symbols = SymbolTable(image.symbols);
  auto exitRange = [&](std::string_view n, uint32_t minSize) {
    if (const Symbol* s = symbols.find(n)) exitRanges.push_back({s->addr, s->addr + std::max(s->size, minSize)});
  };
  exitRange("C$$EXIT", 8);
  exitRange("abort", 8);
  exitRange("exit", 8);
  // How the stop loop was reached: exit(code) or abort(). Where one routine is both (the same
  // address), the code in r0 decides. The first of them entered counts.
  const Symbol* ex = symbols.find("exit");
  const Symbol* ab = symbols.find("abort");
  if (ex) callbacks.emplace(ex->addr, [this](Simulator&) {
      if (!programEnd) programEnd = ProgramEnd{false, regs.reg(0)};
    });
  if (ab && (!ex || ab->addr != ex->addr)) callbacks.emplace(ab->addr, [this](Simulator&) {
      if (!programEnd) programEnd = ProgramEnd{true, 0};
    });
}

void Simulator::Impl::installHooks() {
  codeHookHandle = emu.hook(UC_HOOK_CODE, codeHook(false), this, "code hook");
  planned = !opts.referenceTiming;
  if (!planned)
    emu.hook(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::hookMem), this, "memory hook");
  faults.install(emu);
  if (opts.trace) {
    TraceAim aim{opts.traceBracket, nullptr};
    if (!opts.traceFrom.empty() && !(aim.function = symbols.find(opts.traceFrom)))
      throw std::invalid_argument(fmt::format("{}: no symbol '{}' to trace from", image.name, opts.traceFrom));
    trace = std::make_unique<TraceWriter>(opts.traceOut ? opts.traceOut : stderr, symbols, aim);
  }
}

RunResult Simulator::Impl::run() {
  begin();
  runLoop(0);
  return finish();
}

void Simulator::Impl::begin() {
  if (ran) throw std::logic_error("Simulator::run: a simulator runs once");
  ran = true;
  // Reset: ARM state, Supervisor mode, I = F = A = 1, at the reset vector.
  regs.setCpsr(arm::kSvc | arm::kPsrI | arm::kPsrF | arm::kPsrA);
  sctlrChanges(regs.cp15(1, 0, 0, 0));
  if (BlockPath::fits(*this)) {
    blocks = std::make_unique<BlockPath>(*this);
    blocks->start();
  }
}

RunResult Simulator::Impl::finish() {
  // Read back. Characters the firmware handed to the port before the stop still leave the line
  // (at the program's end the stop rule has drained it already, counting the cycles).
  drainSerial(false);
  brackets.finish(symbols, std::string_view(reinterpret_cast<const char*>(serial.data()), serial.size()),
                  [this](uint32_t a) { return programWord(a); });
  if (opts.serial) opts.serial->flush();
  res.symbol = symbols.symbolize(res.pc);
  res.cycles = model->now();
  res.instructions = instret;
  return res;
}

std::vector<Bracket> Simulator::Impl::namedBrackets() {
  if (brackets.finished()) return brackets.brackets();
  return brackets.namedSoFar(symbols, std::string_view(reinterpret_cast<const char*>(serial.data()), serial.size()),
                             [this](uint32_t a) { return programWord(a); });
}

std::optional<uint32_t> Simulator::Impl::programWord(uint32_t a) {
  if (a - kFlashBase > kFlashSize - 4 && a - kRamBase > kRamSize - 4) return std::nullopt;
  uint32_t w;
  std::memcpy(&w, hostPtr(a, 4), 4);
  return w;
}

}  // namespace rm46::sim
