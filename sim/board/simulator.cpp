// The board simulator: Unicorn executes, the hooks here drive the timing model, the PMU, the
// peripheral frames, the stop rules and the bracket bookkeeping.
#include "board/simulator.hpp"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>

#include "board/board.hpp"
#include "board/impl.hpp"
#include "cpu/arm.hpp"
#include "loader/elf_image.hpp"
#include "timing/r4f/r4f_model.hpp"
#include "timing/simple.hpp"

namespace rm46::sim {

namespace {

constexpr int kArmRegIds[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

constexpr uint32_t kPageSize = 0x1000;
// A poll loop is two reads of one register from one PC this close together (in instructions).
constexpr uint64_t kPollWindow = 16;
// Turns of a poll loop emulated before time skips ahead: more than the Cortex-R4 loop predictor
// can count (31), so the skip leaves the predictor as a long loop would.
constexpr unsigned kPollTurnsBeforeSkip = 64;

// Instruction bits as the timing interface wants them (Thumb-2: first halfword in bits 31..16).
inline uint32_t rawBits(const uint8_t* mem, uint32_t size, bool thumb) {
  uint16_t h0, h1;
  std::memcpy(&h0, mem, 2);
  if (size == 2) return h0;
  if (!thumb) {
    uint32_t w;
    std::memcpy(&w, mem, 4);
    return w;
  }
  std::memcpy(&h1, mem + 2, 2);
  return (uint32_t(h0) << 16) | h1;
}

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(fmt::format("emulator: {}: {}", what, uc_strerror(e)));
}

}  // namespace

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
  }
  return "?";
}

int exitStatusOf(StopReason r) {
  switch (r) {
    case StopReason::Exit: return kExitOk;
    case StopReason::ExceptionLoop: return kExitException;
    case StopReason::SelfLoop: return kExitHang;
    case StopReason::CycleLimit: return kExitHang;
    case StopReason::Unimplemented: return kExitUnimplemented;
    case StopReason::EmulatorError: return kExitEmulator;
    case StopReason::Stopped: return kExitStopped;
    case StopReason::OutputError: return kExitOutput;
    case StopReason::Interrupted: return kExitInterrupted;
  }
  return kExitEmulator;
}

std::string_view exceptionName(ExceptionKind k) {
  switch (k) {
    case ExceptionKind::Reset: return "reset";
    case ExceptionKind::Undefined: return "undefined instruction";
    case ExceptionKind::Svc: return "supervisor call";
    case ExceptionKind::PrefetchAbort: return "prefetch abort";
    case ExceptionKind::DataAbort: return "data abort";
    case ExceptionKind::Irq: return "IRQ";
    case ExceptionKind::Fiq: return "FIQ";
  }
  return "?";
}

std::string LineSettings::str() const {
  return fmt::format("{:.2f} baud, {}{}{}{}", baud, dataBits, parity, stopBits, async ? "" : " (isosynchronous)");
}

// ---------------------------------------------------------------------------------------------
// CPU view for the timing model

uint32_t Simulator::Impl::View::reg(unsigned n) const {
  uint32_t v = 0;
  uc_reg_read(s->uc, kArmRegIds[n & 15], &v);
  return v;
}
uint32_t Simulator::Impl::View::cpsr() const {
  uint32_t v = 0;
  uc_reg_read(s->uc, UC_ARM_REG_CPSR, &v);
  return v;
}
uint32_t Simulator::Impl::View::fpscr() const {
  uint32_t v = 0;
  uc_reg_read(s->uc, UC_ARM_REG_FPSCR, &v);
  return v;
}

// ---------------------------------------------------------------------------------------------
// Set-up

Simulator::Impl::Impl(Simulator& self, std::span<const uint8_t> elf, std::string name, Options o)
    : owner(self), opts(std::move(o)) {
  if (!opts.onWarning)
    opts.onWarning = [](std::string_view m) { fmt::print(stderr, "rm46sim: warning: {}\n", m); };
  if (!(opts.oscMHz > 0 && opts.oscMHz < 1000))
    throw std::invalid_argument(fmt::format("oscillator frequency {} MHz is out of range (0, 1000)", opts.oscMHz));
  model = timing::makeModel(opts.timing);
  if (!model) throw std::invalid_argument(fmt::format("unknown timing model '{}'", opts.timing));
  view.s = this;
  slowEnd = opts.trace;

  ctx.model = model.get();
  ctx.warn = [this](std::string_view m) { warn(m); };
  ctx.pc = [this] { return curPc; };
  ctx.symbolize = [this](uint32_t a) { return symbolize(a); };

  board = std::make_unique<Board>(
      ctx, opts.oscMHz, [this](uint8_t b) { serialOut(b); },
      [](uint8_t) {},  // the stand-alone SCI's pins are not connected
      [this](uint32_t addr, size_t n) { hostWrote(addr, n); });
  board->flashWrapper.reset();  // tells the model the reset wait states

  image = ElfImage::load(elf, name, std::span<uint8_t>(board->flash.data(), board->flash.size()));
  for (const Symbol& s : image.symbols) byName.emplace(s.name, &s);
  auto exitRange = [&](std::string_view n, uint32_t minSize) {
    if (const Symbol* s = findSymbol(n)) exitRanges.push_back({s->addr, s->addr + std::max(s->size, minSize)});
  };
  exitRange("C$$EXIT", 8);
  exitRange("abort", 8);

  flashCache.assign(kFlashSize / 2, DecodeEntry{});
  ramCache.assign(kRamSize / 2, DecodeEntry{});
  setUpEmulator();
}

Simulator::Impl::~Impl() {
  if (uc) uc_close(uc);
  if (csArm) cs_close(&csArm);
  if (csThumb) cs_close(&csThumb);
}

void Simulator::Impl::setUpEmulator() {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), "open");
  check(uc_ctl(uc, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), UC_CPU_ARM_CORTEX_R5F), "select Cortex-R5F");
  check(uc_mem_map_ptr(uc, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, board->flash.data()), "map flash");
  check(uc_mem_map_ptr(uc, kRamBase, kRamSize, UC_PROT_ALL, board->ram.data()), "map RAM");
  // Every 4 KiB page that holds a register frame goes through one dispatcher.
  std::set<uint32_t> pages;
  for (Peripheral* p : board->frames)
    for (uint64_t a = p->base() & ~(kPageSize - 1); a < uint64_t(p->base()) + p->size(); a += kPageSize)
      pages.insert(uint32_t(a));
  for (uint32_t page : pages) mapPage(page, false);

  uc_hook h;
  // The two models are called without virtual calls, so their per-instruction paths inline: through
  // virtual calls the simple model cost as much as all the rest of the hook.
  void* code = reinterpret_cast<void*>(&Impl::hookCode<timing::TimingModel>);
  if (dynamic_cast<timing::SimpleModel*>(model.get()))
    code = reinterpret_cast<void*>(&Impl::hookCode<timing::SimpleModel>);
  else if (dynamic_cast<timing::r4f::R4fModel*>(model.get()))
    code = reinterpret_cast<void*>(&Impl::hookCode<timing::r4f::R4fModel>);
  check(uc_hook_add(uc, &h, UC_HOOK_CODE, code, this, 1, 0), "code hook");
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Impl::hookMem), this, 1, 0),
        "memory hook");
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Impl::hookUnmapped), this, 1, 0),
        "unmapped hook");
  check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&Impl::hookProt), this, 1, 0),
        "protection hook");
  check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::hookIntr), this, 1, 0), "interrupt hook");

  if (cs_open(CS_ARCH_ARM, CS_MODE_ARM, &csArm) != CS_ERR_OK) csArm = 0;
  if (cs_open(CS_ARCH_ARM, cs_mode(CS_MODE_THUMB | CS_MODE_MCLASS * 0), &csThumb) != CS_ERR_OK) csThumb = 0;
  traceOut = opts.traceOut ? opts.traceOut : stderr;
}

void Simulator::Impl::mapPage(uint32_t page, bool unimplemented) {
  auto& pi = pagesMapped.emplace_back(std::make_unique<PageInfo>());
  pi->base = page;
  pi->s = this;
  pi->unimplemented = unimplemented;
  check(uc_mmio_map(uc, page, kPageSize, &Impl::mmioRead, pi.get(), &Impl::mmioWrite, pi.get()), "map peripheral page");
}

// ---------------------------------------------------------------------------------------------
// Diagnostics and symbols

void Simulator::Impl::warn(std::string_view m) {
  warnings.emplace_back(m);
  opts.onWarning(m);
}

const Symbol* Simulator::Impl::findSymbol(std::string_view n) const {
  auto it = byName.find(std::string(n));
  return it == byName.end() ? nullptr : it->second;
}

const Symbol* Simulator::Impl::symbolAt(uint32_t addr) const {
  const auto& v = image.symbols;
  auto it = std::upper_bound(v.begin(), v.end(), addr, [](uint32_t a, const Symbol& s) { return a < s.addr; });
  if (it == v.begin()) return nullptr;
  // prefer the innermost symbol that contains addr; else the nearest below
  auto best = std::prev(it);
  for (auto j = best;; --j) {
    if (j->addr <= addr && (addr < j->addr + j->size)) return &*j;
    if (j == v.begin() || best->addr - j->addr > 0x10000) break;
  }
  return &*best;
}

std::string Simulator::Impl::symbolize(uint32_t addr) const {
  const Symbol* s = symbolAt(addr);
  if (!s || (s->size && addr - s->addr > s->size + 0x1000) || (!s->size && addr - s->addr > 0x10000))
    return fmt::format("0x{:08x}", addr);
  if (addr == s->addr) return fmt::format("0x{:08x} <{}>", addr, s->name);
  return fmt::format("0x{:08x} <{}+0x{:x}>", addr, s->name, addr - s->addr);
}

// ---------------------------------------------------------------------------------------------
// Hot path

inline Simulator::Impl::DecodeEntry* Simulator::Impl::entryFor(uint32_t pc, uint32_t size) {
  const uint8_t* mem;
  DecodeEntry* e;
  if (pc - kFlashBase < kFlashSize) {
    mem = board->flash.data() + (pc - kFlashBase);
    e = &flashCache[(pc - kFlashBase) >> 1];
  } else if (pc - kRamBase < kRamSize) {
    mem = board->ram.data() + (pc - kRamBase);
    e = &ramCache[(pc - kRamBase) >> 1];
  } else {
    return decodeSlow(pc, size, nullptr, &scratchEntry);
  }
  if (e->size == size && rawBits(mem, size, e->thumb) == e->raw) return e;
  return decodeSlow(pc, size, mem, e);
}

Simulator::Impl::DecodeEntry* Simulator::Impl::decodeSlow(uint32_t pc, uint32_t size, const uint8_t* mem,
                                                          DecodeEntry* e) {
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  bool thumb = cpsr & arm::kPsrT;
  uint8_t buf[4] = {};
  if (!mem) {
    uc_mem_read(uc, pc, buf, size);
    mem = buf;
  }
  uint32_t raw = rawBits(mem, size, thumb);
  e->raw = raw;
  e->size = uint8_t(size);
  e->thumb = thumb;
  e->flags = 0;
  arm::Cp15Op op = arm::decodeCp15(raw, thumb, uint8_t(size));
  if (op.valid && op.opc1 == 0 && op.crn == 9) e->flags |= kFlagPmu;
  if (op.valid && op.read && op.opc1 == 0 && op.crn == 0 && op.crm == 0 &&
      (op.opc2 == 0 || op.opc2 == 4 || op.opc2 == 6 || op.opc2 == 7))
    e->flags |= kFlagMidr;
  if (op.valid && op.opc1 == 0 && op.crn == 1 && op.crm == 0 && op.opc2 == 1) e->flags |= kFlagActlr;
  if (arm::isBranchToSelf(raw, thumb, uint8_t(size))) e->flags |= kFlagSelfLoop;
  if (arm::isWaitForInterrupt(raw, thumb, uint8_t(size))) e->flags |= kFlagWfi;
  if (arm::isArmStateDivide(raw, thumb)) e->flags |= kFlagNotOnR4;
  if (callbacks.count(pc)) e->flags |= kFlagCallback;
  return e;
}

template <class M>
void Simulator::Impl::hookCode(uc_engine*, uint64_t address, uint32_t size, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  M& model = static_cast<M&>(*s.model);
  uint32_t pc = uint32_t(address);
  if (s.inFlight) {
    model.end(s.acc, s.nacc, pc);
    ++s.instret;
    if (s.slowEnd) s.afterInstruction();
  }
  s.nacc = 0;
  if (s.skipTo) s.applySkip();
  DecodeEntry* d = s.entryFor(pc, size);
  s.curPc = pc;
  s.cur = *d;
  model.begin(timing::Fetch{pc, d->raw, d->size, d->thumb != 0}, s.view);
  s.inFlight = true;
  if (s.bracketOpen && pc - kFlashBase < kFlashSize) s.touchFlash(pc, true);
  if (d->flags) s.slowPath(*d, pc);
  if (model.now() >= s.opts.maxCycles && !s.stopping) s.stopAtCycleLimit();
}

void Simulator::Impl::hookMem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  uint32_t a = uint32_t(address);
  if (s.nacc < kMaxAccesses) s.acc[s.nacc++] = timing::MemAccess{a, uint8_t(size), type == UC_MEM_WRITE};
  if (s.bracketOpen && a - kFlashBase < kFlashSize) s.touchFlash(a, false);
}

void Simulator::Impl::touchFlash(uint32_t addr, bool fetch) {
  if (openFlash) return;
  openFlash = true;
  openFlashAddr = addr;
  openFlashFetch = fetch;
}

// ---------------------------------------------------------------------------------------------
// Slow path: callbacks, self loops, PMU accesses

void Simulator::Impl::slowPath(const DecodeEntry& d, uint32_t pc) {
  if (d.flags & kFlagCallback) {
    auto [lo, hi] = callbacks.equal_range(pc);
    std::vector<Callback> fns;
    for (auto it = lo; it != hi; ++it) fns.push_back(it->second);
    for (auto& fn : fns) fn(owner);
    if (stopping) return;
  }
  if (d.flags & kFlagSelfLoop) {
    selfLoop(pc);
    return;
  }
  if (d.flags & kFlagPmu) pmuAccess(d, pc);
  if (d.flags & kFlagActlr) actlrAccess(d, pc);
  if (d.flags & (kFlagMidr | kFlagWfi | kFlagNotOnR4)) {
    uint32_t cpsr = 0;
    uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
    if (!conditionHolds(d, cpsr)) return;
    if (d.flags & kFlagWfi) {
      stop(StopReason::SelfLoop,
           fmt::format("WFI at {} waits for an interrupt, and nothing on the board raises one", symbolize(pc)), pc);
    } else if (d.flags & kFlagNotOnR4) {
      // The emulated R5 would divide; the R4 has no divide instruction in ARM state.
      takeException(ExceptionKind::Undefined, pc, 0);
    } else {  // MIDR (and its aliases): the R4's identity, not the emulated R5's
      uint32_t v = arm::kMidrCortexR4;
      uint32_t rt = arm::decodeCp15(d.raw, d.thumb, d.size).rt;
      if (rt != 15) uc_reg_write(uc, kArmRegIds[rt], &v);
      skipInstruction(d, pc);
    }
  }
}

bool Simulator::Impl::conditionHolds(const DecodeEntry& d, uint32_t cpsr) const {
  if (d.thumb) {
    uint32_t it = arm::itState(cpsr);
    return arm::conditionPasses((it & 0xF) ? (it >> 4) : 0xE, cpsr);
  }
  return arm::conditionPasses(d.raw >> 28, cpsr);
}

void Simulator::Impl::skipInstruction(const DecodeEntry& d, uint32_t pc) {
  // Inside an IT block the emulator itself moves the IT state on past the skipped instruction
  // (its translator holds the state; a CPSR write here would not change it).
  uint32_t next = (pc + d.size) | (d.thumb ? 1u : 0u);
  uc_reg_write(uc, UC_ARM_REG_PC, &next);
}

void Simulator::Impl::pmuAccess(const DecodeEntry& d, uint32_t pc) {
  arm::Cp15Op op = arm::decodeCp15(d.raw, d.thumb, d.size);
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  uint8_t key = pmu::key(op.crm, op.opc2);
  bool pass = conditionHolds(d, cpsr);
  if (pass && !pmu::name(key)) {
    // Not a PMU register: let the emulator execute it as it would (it raises undefined).
    return;
  }
  if (pass && (cpsr & arm::kPsrModeMask) == arm::kUsr &&
      !(key == pmu::kPmuserenr ? op.read : pmuState.userAccess())) {
    // User mode may only read PMUSERENR, and the rest only with PMUSERENR.EN: else undefined.
    takeException(ExceptionKind::Undefined, pc, 0);
    return;
  }
  if (pass) {
    uint64_t now = model->now();
    if (op.read) {
      uint32_t v = 0;
      pmuState.read(key, now, v);
      mrcResult(op, v, cpsr);
      if (key == pmu::kPmccntr) cycleCounterRead(v, pc);
    } else {
      pmuState.write(key, now, mcrOperand(op, d, pc));
    }
  }
  skipInstruction(d, pc);
}

void Simulator::Impl::actlrAccess(const DecodeEntry& d, uint32_t pc) {
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  // From User mode the emulator itself raises the undefined instruction (or skips a failed one).
  if ((cpsr & arm::kPsrModeMask) == arm::kUsr) return;
  if (conditionHolds(d, cpsr)) {
    arm::Cp15Op op = arm::decodeCp15(d.raw, d.thumb, d.size);
    if (op.read) mrcResult(op, actlr, cpsr);
    else actlr = mcrOperand(op, d, pc);
  }
  skipInstruction(d, pc);
}

void Simulator::Impl::mrcResult(const arm::Cp15Op& op, uint32_t v, uint32_t cpsr) {
  if (op.rt == 15) {  // MRC to APSR_nzcv
    cpsr = (cpsr & 0x0FFFFFFFu) | (v & 0xF0000000u);
    uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
  } else {
    uc_reg_write(uc, kArmRegIds[op.rt], &v);
  }
}

uint32_t Simulator::Impl::mcrOperand(const arm::Cp15Op& op, const DecodeEntry& d, uint32_t pc) const {
  uint32_t v = 0;
  if (op.rt == 15) v = pc + (d.thumb ? 4 : 8);
  else uc_reg_read(uc, kArmRegIds[op.rt], &v);
  return v;
}

uint32_t Simulator::Impl::cp15(uint8_t crn, uint8_t crm, uint8_t opc1, uint8_t opc2) const {
  uc_arm_cp_reg r{};
  r.cp = 15;
  r.crn = crn;
  r.crm = crm;
  r.opc1 = opc1;
  r.opc2 = opc2;
  check(uc_reg_read(uc, UC_ARM_REG_CP_REG, &r), "read a CP15 register");
  return uint32_t(r.val);
}

uint32_t Simulator::Impl::linkRegister() const {
  uint32_t lr = 0;
  uc_reg_read(uc, UC_ARM_REG_LR, &lr);
  return lr & ~1u;
}

void Simulator::Impl::cycleCounterRead(uint32_t v, uint32_t pc) {
  if (!bracketOpen) {
    bracketOpen = true;
    open = Bracket{};
    open.first = v;
    open.firstPc = pc;
    open.firstLr = linkRegister();
    openFlash = false;
    return;
  }
  open.second = v;
  open.secondPc = pc;
  open.secondLr = linkRegister();
  open.cycles = v - open.first;
  open.flashTouched = openFlash;
  open.firstFlashAddr = openFlash ? openFlashAddr : 0;
  open.flashFetch = openFlash && openFlashFetch;
  brackets.push_back(open);
  bracketOpen = false;
}

bool Simulator::Impl::inExitLoop(uint32_t pc) const {
  for (auto [lo, hi] : exitRanges)
    if (pc >= lo && pc < hi) return true;
  return false;
}

void Simulator::Impl::selfLoop(uint32_t pc) {
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  uint32_t mode = cpsr & arm::kPsrModeMask;
  if (inExitLoop(pc)) {
    // The run-time's stop loop: let the transmitter finish what it holds, then stop.
    uint64_t now = model->now();
    uint64_t done = std::max(board->lin.drainedAt(now), board->sci.drainedAt(now));
    if (done > now) model->advance(done - now);
    board->lin.update(model->now());
    board->sci.update(model->now());
    stop(StopReason::Exit, fmt::format("program ended: stop loop at {} reached, transmitter drained", symbolize(pc)), pc);
    return;
  }
  bool atVector = pc < 0x20;
  bool inHandler = lastException &&
                   ((mode == arm::kUnd && lastException->kind == ExceptionKind::Undefined) ||
                    (mode == arm::kAbt && (lastException->kind == ExceptionKind::PrefetchAbort ||
                                           lastException->kind == ExceptionKind::DataAbort)) ||
                    (mode == arm::kSvc && lastException->kind == ExceptionKind::Svc));
  if (atVector || inHandler) {
    std::string what;
    if (lastException) {
      what = fmt::format("{} caused by the instruction at {}", exceptionName(lastException->kind),
                         symbolize(lastException->pc));
      if (lastException->kind == ExceptionKind::DataAbort || lastException->kind == ExceptionKind::PrefetchAbort)
        what += fmt::format(" (address 0x{:08x})", lastException->addr);
    } else {
      what = "no exception was taken before";
    }
    stop(StopReason::ExceptionLoop, fmt::format("looping at {} after an exception: {}", symbolize(pc), what), pc);
    return;
  }
  std::string polled = polledRegister();
  stop(StopReason::SelfLoop, fmt::format("branch to itself at {}{}", symbolize(pc), polled), pc);
}

std::string Simulator::Impl::polledRegister() const {
  // A poll is a read repeated at least once; a single recent read names nothing.
  if (!lastRead.valid || lastRead.turns == 0 || instret - lastRead.instr > kPollWindow) return "";
  return fmt::format(", polling {} (0x{:08x}) from {}", regLabel(lastRead.frame, lastRead.addr), lastRead.addr,
                     symbolize(lastRead.pc));
}

void Simulator::Impl::stopAtCycleLimit() {
  stop(StopReason::CycleLimit,
       fmt::format("cycle budget of {} cycles spent at {}{}", opts.maxCycles, symbolize(curPc), polledRegister()), curPc);
}

void Simulator::Impl::stop(StopReason r, std::string msg, uint32_t pc) {
  if (stopping) return;
  stopping = true;
  res.reason = r;
  res.exitStatus = exitStatusOf(r);
  res.message = std::move(msg);
  res.pc = pc;
  // The instruction at the hook does not complete.
  inFlight = false;
  uc_emu_stop(uc);
}

void Simulator::Impl::applySkip() {
  uint64_t target = skipTo;
  skipTo = 0;
  uint64_t now = model->now();
  if (target > now) {
    uint64_t limit = opts.maxCycles > now ? opts.maxCycles - now : 0;
    uint64_t n = std::min(target - now, limit);
    model->advance(n);
    skippedCycles += n;
  }
}

// ---------------------------------------------------------------------------------------------
// Peripheral accesses

uint64_t Simulator::Impl::mmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* pi = static_cast<PageInfo*>(user);
  return pi->s->peripheralRead(pi->base + uint32_t(offset), size, pi->unimplemented);
}

void Simulator::Impl::mmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* pi = static_cast<PageInfo*>(user);
  pi->s->peripheralWrite(pi->base + uint32_t(offset), size, uint32_t(value), pi->unimplemented);
}

std::string Simulator::Impl::regLabel(Peripheral* p, uint32_t addr) const {
  const char* n = p->regName((addr - p->base()) & ~3u);
  return n ? fmt::format("{} {}", p->name(), n) : fmt::format("{} +0x{:x}", p->name(), addr - p->base());
}

void Simulator::Impl::unimplemented(uint32_t addr, unsigned size, bool write, uint32_t value) {
  std::string what = write ? fmt::format("{}-byte write of 0x{:x} to 0x{:08x}", size, value, addr)
                           : fmt::format("{}-byte read of 0x{:08x}", size, addr);
  if (opts.unimplemented == UnimplementedAccess::Error) {
    stop(StopReason::Unimplemented,
         fmt::format("access to an address the board does not implement: {} by the instruction at {}", what,
                     symbolize(curPc)),
         curPc);
    return;
  }
  if (warnedUnimplemented.insert(addr & ~3u).second)
    warn(fmt::format("access to an address the board does not implement: {} by the instruction at {}; {}", what,
                     symbolize(curPc), write ? "ignored" : "reads 0"));
}

Peripheral* Simulator::Impl::frameFor(uint32_t addr, unsigned size, bool write, uint32_t value) {
  Peripheral* p = board->frameAt(addr);
  if (!p) {
    unimplemented(addr, size, write, value);
    return nullptr;
  }
  if ((p == &board->lin || p == &board->sci) && !warnedPower) {
    if (!board->sys.peripheralsEnabled() || !board->pcr.framePowered(kSciPeripheralSelect)) {
      warnedPower = true;
      warn(fmt::format("{} accessed at {} while {}", p->name(), symbolize(curPc),
                       !board->sys.peripheralsEnabled() ? "the peripherals are held in reset (CLKCNTL.PENA = 0)"
                                                        : "its frame is powered down in the PCR"));
    }
  }
  return p;
}

void Simulator::Impl::reserved(Peripheral* p, uint32_t addr, bool write) {
  if (warnedReserved.insert(addr & ~3u).second)
    warn(fmt::format("{} of reserved offset 0x{:x} in the {} frame (0x{:08x}) at {}; {}", write ? "write" : "read",
                     (addr - p->base()) & ~3u, p->name(), addr & ~3u, symbolize(curPc),
                     write ? "ignored" : "reads 0"));
}

uint32_t Simulator::Impl::peripheralRead(uint32_t addr, unsigned size, bool unimpl) {
  if (unimpl) {
    unimplemented(addr, size, false, 0);
    return 0;
  }
  Peripheral* p = frameFor(addr, size, false, 0);
  if (!p) return 0;
  uint32_t word = 0, off = (addr - p->base()) & ~3u;
  if (!p->read(off, word)) {
    reserved(p, addr, false);
    word = 0;
  }
  // Poll-loop detection: the same register read again from the same place with the same value.
  // Time skips ahead only after kPollTurnsBeforeSkip such turns, so that a timing model has seen
  // the loop as long as it would without the skip (its branch predictors settle the same way).
  bool samePoll = lastRead.valid && lastRead.pc == curPc && lastRead.addr == addr && lastRead.value == word &&
                  instret - lastRead.instr <= kPollWindow;
  unsigned turns = samePoll ? lastRead.turns + 1 : 0;
  if (samePoll && opts.timeSkip && turns >= kPollTurnsBeforeSkip) {
    uint64_t next = p->nextChange();
    if (next != Peripheral::kNever && next > model->now()) skipTo = next;
  }
  lastRead = {true, curPc, addr, word, instret, turns, p};
  unsigned shift = (addr & 3) * 8;
  uint32_t v = word >> shift;
  if (size < 4) v &= (1u << (size * 8)) - 1;
  return v;
}

void Simulator::Impl::peripheralWrite(uint32_t addr, unsigned size, uint32_t value, bool unimpl) {
  lastRead.valid = false;
  if (unimpl) {
    unimplemented(addr, size, true, value);
    return;
  }
  Peripheral* p = frameFor(addr, size, true, value);
  if (!p) return;
  uint32_t off = (addr - p->base()) & ~3u;
  uint32_t word = value;
  if (size < 4) {  // merge into the register as read back
    uint32_t cur = 0;
    p->read(off, cur);
    unsigned shift = (addr & 3) * 8;
    uint32_t mask = ((1u << (size * 8)) - 1) << shift;
    word = (cur & ~mask) | ((value << shift) & mask);
  }
  if (!p->write(off, word)) reserved(p, addr, true);
}

bool Simulator::Impl::hookUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value,
                                   void* user) {
  Impl& s = *static_cast<Impl*>(user);
  uint32_t a = uint32_t(address);
  s.fault = {true, type, a, unsigned(size), uint32_t(value)};
  // Warning mode: the rest of the peripheral space reads 0 and ignores writes, as the frames of
  // modules the board does not model would for this firmware.
  if (s.opts.unimplemented == UnimplementedAccess::Warning && type != UC_MEM_FETCH_UNMAPPED &&
      classify(a) == MemKind::Peripheral) {
    s.mapPage(a & ~(kPageSize - 1), true);
    s.fault.pending = false;
    return true;
  }
  return false;
}

bool Simulator::Impl::hookProt(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  s.fault = {true, type, uint32_t(address), unsigned(size), uint32_t(value)};
  return false;
}

void Simulator::Impl::hookIntr(uc_engine*, uint32_t intno, void* user) {
  Impl& s = *static_cast<Impl*>(user);
  // QEMU's Arm exception numbers
  switch (intno) {
    case 1: s.takeException(ExceptionKind::Undefined, s.curPc, 0); break;
    case 2: s.takeException(ExceptionKind::Svc, s.curPc, 0); break;
    case 3: s.takeException(ExceptionKind::PrefetchAbort, s.curPc, s.curPc); break;
    case 4: s.takeException(ExceptionKind::DataAbort, s.curPc, 0); break;
    case 7: s.takeException(ExceptionKind::PrefetchAbort, s.curPc, s.curPc); break;  // BKPT, no debugger
    default:
      s.stop(StopReason::EmulatorError,
             fmt::format("the emulator raised exception number {} at {}, which the board does not handle", intno,
                         s.symbolize(s.curPc)),
             s.curPc);
  }
}

// Exception entry as the core performs it: banked LR and SPSR, mode, masks, ARM state, vector.
void Simulator::Impl::takeException(ExceptionKind k, uint32_t faultPc, uint32_t faultAddr) {
  uint32_t cpsr = 0;
  uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
  bool thumb = cpsr & arm::kPsrT;
  uint32_t size = cur.size ? cur.size : (thumb ? 2 : 4);
  uint32_t mode, vector, lr;
  uint32_t mask = arm::kPsrI;
  switch (k) {
    case ExceptionKind::Undefined: mode = arm::kUnd; vector = 0x04; lr = faultPc + size; break;
    case ExceptionKind::Svc: mode = arm::kSvc; vector = 0x08; lr = faultPc + size; break;
    case ExceptionKind::PrefetchAbort: mode = arm::kAbt; vector = 0x0C; lr = faultPc + 4; mask |= arm::kPsrA; break;
    case ExceptionKind::DataAbort: mode = arm::kAbt; vector = 0x10; lr = faultPc + 8; mask |= arm::kPsrA; break;
    case ExceptionKind::Irq: mode = arm::kIrq; vector = 0x18; lr = faultPc + 4; mask |= arm::kPsrA; break;
    case ExceptionKind::Fiq: mode = arm::kFiq; vector = 0x1C; lr = faultPc + 4; mask |= arm::kPsrA | arm::kPsrF; break;
    default: mode = arm::kSvc; vector = 0; lr = 0; mask |= arm::kPsrA | arm::kPsrF; break;
  }
  uint32_t ncpsr = (cpsr & ~(arm::kPsrModeMask | arm::kPsrT | arm::kPsrJ | arm::kPsrItMask)) | mode | mask;
  uc_reg_write(uc, UC_ARM_REG_CPSR, &ncpsr);
  uc_reg_write(uc, UC_ARM_REG_SPSR, &cpsr);
  uc_reg_write(uc, UC_ARM_REG_LR, &lr);
  uc_reg_write(uc, UC_ARM_REG_PC, &vector);
  if (inFlight) model->exception(vector);
  inFlight = false;
  ++exceptionsTaken;
  lastException = TakenException{k, faultPc, faultAddr, model->now()};
  if (opts.trace)
    fmt::print(traceOut, "{:>12} ---- {} at {}, to vector 0x{:02x}\n", model->now(), exceptionName(k),
               symbolize(faultPc), vector);
}

// ---------------------------------------------------------------------------------------------
// Run loop

RunResult Simulator::Impl::run() {
  if (ran) throw std::logic_error("Simulator::run: a simulator runs once");
  ran = true;
  // Reset: ARM state, Supervisor mode, I = F = A = 1, at the reset vector.
  uint32_t cpsr = arm::kSvc | arm::kPsrI | arm::kPsrF | arm::kPsrA;
  uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
  uint32_t start = 0;
  while (!stopping) {
    fault = {};
    if (interrupted) break;
    uc_err e = uc_emu_start(uc, start, 0xFFFFFFFFull, 0, 0);
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    uint32_t cp = 0;
    uc_reg_read(uc, UC_ARM_REG_CPSR, &cp);
    start = pc | ((cp & arm::kPsrT) ? 1u : 0u);
    if (stopping) break;
    if (interrupted) break;
    if (e == UC_ERR_OK) {
      if (pendingResume) {  // stopped on purpose (e.g. to flush translated code); go on
        pendingResume = false;
        continue;
      }
      stop(StopReason::EmulatorError, fmt::format("the emulator stopped without a reason at {}", symbolize(pc)), pc);
      break;
    }
    if (!handleEmulatorError(e, pc)) break;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    uc_reg_read(uc, UC_ARM_REG_CPSR, &cp);
    start = pc | ((cp & arm::kPsrT) ? 1u : 0u);
  }
  if (interrupted && !stopping) {
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    stop(StopReason::Interrupted, fmt::format("interrupted at {}", symbolize(pc)), pc);
  }
  // Close the books: characters still on the line at the stop are not sent (except at Exit,
  // which drains first).
  board->lin.update(model->now());
  if (opts.serial) opts.serial->flush();
  res.symbol = symbolize(res.pc);
  res.cycles = model->now();
  res.instructions = instret;
  return res;
}

bool Simulator::Impl::handleEmulatorError(uc_err e, uint32_t pc) {
  switch (e) {
    case UC_ERR_INSN_INVALID:
      takeException(ExceptionKind::Undefined, curPc, 0);
      return true;
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_FETCH_PROT: {
      bool fetch = e == UC_ERR_FETCH_UNMAPPED || e == UC_ERR_FETCH_PROT;
      bool write = e == UC_ERR_WRITE_UNMAPPED || e == UC_ERR_WRITE_PROT;
      uint32_t addr = fault.pending ? fault.addr : pc;
      if (e == UC_ERR_WRITE_PROT) {
        // Flash is read-only for the CPU; a store into it is an error of the program.
        if (opts.unimplemented == UnimplementedAccess::Error) {
          stop(StopReason::Unimplemented,
               fmt::format("write of 0x{:x} to flash address 0x{:08x} by the instruction at {}: flash is read-only",
                           fault.value, addr, symbolize(curPc)),
               curPc);
          return false;
        }
        warn(fmt::format("write of 0x{:x} to flash address 0x{:08x} by the instruction at {}: flash is read-only; "
                         "data abort", fault.value, addr, symbolize(curPc)));
        takeException(ExceptionKind::DataAbort, curPc, addr);
        return true;
      }
      std::string what = fetch ? fmt::format("instruction fetch from 0x{:08x}", addr)
                               : fmt::format("{}-byte {} 0x{:08x}", fault.size, write ? "write to" : "read of", addr);
      uint32_t by = fetch ? lastCompletedPc() : curPc;
      if (opts.unimplemented == UnimplementedAccess::Error) {
        stop(StopReason::Unimplemented,
             fmt::format("access to an address the board does not implement: {} {} {}", what,
                         fetch ? "after the instruction at" : "by the instruction at", symbolize(by)),
             fetch ? addr : curPc);
        return false;
      }
      warn(fmt::format("access to an address the board does not implement: {} {} {}; {}", what,
                       fetch ? "after the instruction at" : "by the instruction at", symbolize(by),
                       fetch ? "prefetch abort" : "data abort"));
      if (fetch) {
        if (inFlight) model->exception(0x0C);
        inFlight = false;
        curPc = addr;
        cur.size = 4;
        takeException(ExceptionKind::PrefetchAbort, addr, addr);
      } else {
        takeException(ExceptionKind::DataAbort, curPc, addr);
      }
      return true;
    }
    default:
      stop(StopReason::EmulatorError, fmt::format("emulator error at {}: {}", symbolize(curPc), uc_strerror(e)), curPc);
      return false;
  }
}

uint32_t Simulator::Impl::lastCompletedPc() const { return curPc; }

void Simulator::Impl::hostWrote(uint32_t addr, size_t n) {
  for (size_t i = 0; i < n; i += 2) {
    uint32_t a = addr + uint32_t(i);
    if (a - kRamBase < kRamSize) ramCache[(a - kRamBase) >> 1].size = 0;
  }
  if (uc) uc_ctl_remove_cache(uc, addr, addr + n);
}

void Simulator::Impl::serialOut(uint8_t b) {
  serial.push_back(b);
  if (opts.serial) opts.serial->put(b);
}

// ---------------------------------------------------------------------------------------------
// Per-instruction extras: trace and observer (only when asked for)

void Simulator::Impl::afterInstruction() {
  const timing::InstrTiming& t = model->last();
  if (observer) observer(curPc, t);
  if (opts.trace) traceLine(t);
}

void Simulator::Impl::traceLine(const timing::InstrTiming& t) {
  uint32_t pc = curPc;
  const DecodeEntry& d = cur;
  uint8_t bytes[4];
  if (d.size == 2) {
    uint16_t h = uint16_t(d.raw);
    std::memcpy(bytes, &h, 2);
  } else if (d.thumb) {
    uint16_t h0 = uint16_t(d.raw >> 16), h1 = uint16_t(d.raw);
    std::memcpy(bytes, &h0, 2);
    std::memcpy(bytes + 2, &h1, 2);
  } else {
    std::memcpy(bytes, &d.raw, 4);
  }
  std::string text = "?";
  csh h = d.thumb ? csThumb : csArm;
  if (h) {
    cs_insn* insn = nullptr;
    if (cs_disasm(h, bytes, d.size, pc, 1, &insn) == 1) {
      text = fmt::format("{} {}", insn->mnemonic, insn->op_str);
      cs_free(insn, 1);
    }
  }
  std::string raw = d.size == 2 ? fmt::format("{:04x}    ", d.raw) : d.thumb ? fmt::format("{:04x}{:04x}", d.raw >> 16, d.raw & 0xFFFF)
                                                                            : fmt::format("{:08x}", d.raw);
  std::string stall;
  if (t.stall) {
    stall = fmt::format(" stall {} {}", t.stall, timing::stallCauseName(t.cause));
    if (t.reg != timing::kNoReg) stall += fmt::format(" {}", timing::regName(t.reg));
  }
  // cycle of issue, where, bits, disassembly; cycles added, stalls and their cause
  fmt::print(traceOut, "{:>12} {:<40} {} {:<32} ; +{}{}{}\n", t.issue, symbolize(pc), raw, text, t.cycles, stall,
             t.dual ? " dual" : "");
}

}  // namespace rm46::sim
