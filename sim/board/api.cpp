// Simulator's public methods: thin forwarding to the parts inside.
#include <cstring>

#include <fmt/format.h>

#include "board/impl.hpp"
#include "memory_map.hpp"

namespace rm46::sim {

// The file's bytes are a local vector that is gone when this constructor returns, so Impl must not
// keep a view of them. Impl also receives *this while impl_ is still empty, so its constructor
// cannot call back into the public methods, which all go through impl_.
Simulator::Simulator(const std::string& elfPath, Options opts) {
  std::vector<uint8_t> bytes = ElfImage::readFile(elfPath);
  impl_ = std::make_unique<Impl>(*this, bytes, elfPath, std::move(opts));
}

Simulator::Simulator(std::span<const uint8_t> elf, std::string name, Options opts)
    : impl_(std::make_unique<Impl>(*this, elf, std::move(name), std::move(opts))) {}

// Defaulted here rather than in the class because unique_ptr needs the complete Impl type to
// delete it.
Simulator::~Simulator() = default;

void Simulator::onEnter(uint32_t addr, Callback fn) {
  // Bit 0 of a code address only marks Thumb state; the instruction itself lies at the even
  // address, so 0x8001 is registered as 0x8000.
  addr &= ~1u;
  impl_->callbacks.emplace(addr, std::move(fn));
  // The instruction may have been decoded before it had a callback; dropping that result makes the
  // next decoding take the callback into account.
  impl_->forgetDecoded(addr);
}

void Simulator::onEnter(std::string_view symbol, Callback fn) {
  const Symbol* s = impl_->symbols.find(symbol);
  if (!s) throw std::invalid_argument(fmt::format("{}: no symbol '{}'", impl_->image.name, symbol));
  onEnter(s->addr, std::move(fn));
}

void Simulator::setInstructionObserver(InstrObserver fn) {
  impl_->observer = std::move(fn);
  // Recomputed from both conditions, so that passing an empty function removes the observer
  // without switching off what tracing still needs.
  impl_->slowEnd = impl_->observer || impl_->opts.trace;
}

void Simulator::requestStop(std::string why) { impl_->stop(StopReason::Stopped, std::move(why), impl_->curPc); }
void Simulator::requestStop(StopReason reason, std::string why) { impl_->stop(reason, std::move(why), impl_->curPc); }
void Simulator::interrupt() {
  // Set before the engine is stopped, so that the flag is already visible once emulation returns.
  impl_->interrupted = true;
  uc_emu_stop(impl_->emu.get());
}

std::optional<uint32_t> Simulator::symbol(std::string_view name) const {
  const Symbol* s = impl_->symbols.find(name);
  if (!s) return std::nullopt;
  return s->addr;
}
const Symbol* Simulator::findSymbol(std::string_view name) const { return impl_->symbols.find(name); }
const Symbol* Simulator::symbolAt(uint32_t addr) const { return impl_->symbols.at(addr); }
std::string Simulator::symbolize(uint32_t addr) const { return impl_->symbols.symbolize(addr); }
const std::vector<Symbol>& Simulator::symbols() const { return impl_->image.symbols; }
const SymbolTable& Simulator::symbolTable() const { return impl_->symbols; }
const std::vector<Segment>& Simulator::segments() const { return impl_->image.segments; }
uint32_t Simulator::entry() const { return impl_->image.entry; }

// Maps a target range to host memory, bypassing the bus, so peripheral registers cannot be
// reached. The range must lie within one memory. Testing n <= size first keeps size - n from
// wrapping: with size 0x100 and offset 0xF8, n = 8 passes (0xF8 <= 0xF8) and n = 9 fails (0xF8 <=
// 0xF7).
uint8_t* Simulator::Impl::hostPtr(uint32_t addr, size_t n) {
  auto in = [&](uint32_t base, size_t size) { return addr >= base && n <= size && addr - base <= size - n; };
  if (in(kFlashBase, kFlashSize)) return board->flash.data() + (addr - kFlashBase);
  if (in(kRamBase, kRamSize)) return board->ram.data() + (addr - kRamBase);
  if (in(vim::kRamBase, vim::kRamSize)) return board->vimRamMem.data() + (addr - vim::kRamBase);
  throw std::out_of_range(fmt::format("0x{:08x}..+0x{:x} is not flash, RAM or VIM RAM", addr, n));
}

void Simulator::read(uint32_t addr, std::span<uint8_t> out) const {
  std::memcpy(out.data(), impl_->hostPtr(addr, out.size()), out.size());
}
std::vector<uint8_t> Simulator::read(uint32_t addr, size_t n) const {
  std::vector<uint8_t> v(n);
  read(addr, v);
  return v;
}
uint32_t Simulator::read32(uint32_t addr) const {
  uint32_t v;
  // memcpy lets addr have any alignment; the bytes are taken in the host's order, as write32()
  // stores them.
  std::memcpy(&v, impl_->hostPtr(addr, 4), 4);
  return v;
}
void Simulator::write(uint32_t addr, std::span<const uint8_t> in) {
  std::memcpy(impl_->hostPtr(addr, in.size()), in.data(), in.size());
  // The copy goes round the emulator, which therefore has to be told of the range, and only once
  // the new bytes are in place.
  impl_->hostWrote(addr, in.size());
}
void Simulator::write32(uint32_t addr, uint32_t value) {
  write(addr, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&value), 4));
}
void Simulator::fill32(uint32_t addr, size_t bytes, uint32_t word) {
  uint8_t* p = impl_->hostPtr(addr, bytes);
  // Whole words only: with bytes = 10, words go to offsets 0 and 4 and the last two bytes keep
  // their contents.
  for (size_t i = 0; i + 4 <= bytes; i += 4) std::memcpy(p + i, &word, 4);
  impl_->hostWrote(addr, bytes);
}

uint32_t Simulator::reg(unsigned n) const {
  if (n > 15) throw std::out_of_range(fmt::format("register r{} does not exist", n));
  return impl_->regs.reg(n);
}
uint32_t Simulator::cpsr() const { return impl_->regs.cpsr(); }

// systemRegisters() fills this array with an index that runs up to kEventCounters.
static_assert(sizeof(PmuRegisters::evtyper) / sizeof(uint32_t) == pmu::kEventCounters);

SystemRegisters Simulator::systemRegisters() const {
  Impl& s = *impl_;
  // Taken once, so that all counters are read as of the same cycle.
  const uint64_t now = s.model->now();
  Pmu& p = s.cp15.pmu();
  SystemRegisters r;
  p.read(pmu::kPmcr, now, r.pmu.pmcr);
  p.read(pmu::kPmcntenset, now, r.pmu.cntenset);
  p.read(pmu::kPmovsr, now, r.pmu.ovsr);
  p.read(pmu::kPmselr, now, r.pmu.selr);
  p.read(pmu::kPmccntr, now, r.pmu.ccntr);
  p.read(pmu::kPmuserenr, now, r.pmu.userenr);
  p.read(pmu::kPmintenset, now, r.pmu.intenset);
  for (unsigned i = 0; i < pmu::kEventCounters; ++i) {
    // Read by index instead of through the selector register, so the firmware's selection in
    // PMSELR stays as it is.
    r.pmu.evtyper[i] = p.eventType(i);
    r.pmu.evcntr[i] = p.eventCount(i, now);
  }
  // The arguments name the coprocessor register: CRn first and opc2 last, so (1, 0, 0, 2) is
  // CPACR. ACTLR comes from the cp15 model instead of the engine's registers.
  r.sctlr = s.regs.cp15(1, 0, 0, 0);
  r.actlr = s.cp15.actlr();
  r.cpacr = s.regs.cp15(1, 0, 0, 2);
  r.tpidruro = s.regs.cp15(13, 0, 0, 3);
  r.dfsr = s.regs.cp15(5, 0, 0, 0);
  r.dfar = s.regs.cp15(6, 0, 0, 0);
  r.fpexc = s.regs.fpexc();
  r.fpscr = s.regs.fpscr();
  return r;
}

void Simulator::setCycleCounter(uint32_t value) { impl_->cp15.pmu().write(pmu::kPmccntr, impl_->model->now(), value); }

RunResult Simulator::run() { return impl_->run(); }
bool Simulator::finished() const { return impl_->ran; }
const RunResult& Simulator::result() const { return impl_->res; }

const std::vector<uint8_t>& Simulator::serialBytes() const { return impl_->serial; }
// Bytes are copied one to one, without any decoding, so zero bytes and non-ASCII values stay in
// the string.
std::string Simulator::serialText() const { return std::string(impl_->serial.begin(), impl_->serial.end()); }
std::optional<LineSettings> Simulator::lineSettings() const { return impl_->board->lin.usedSettings(); }
Clocks Simulator::clocks() const {
  const SystemModule& s = impl_->board->sys;
  return Clocks{s.oscHz(), s.gclkHz(), s.hclkHz(), s.vclkHz()};
}
const std::vector<Bracket>& Simulator::brackets() const { return impl_->brackets.brackets(); }
bool Simulator::bracketOpen() const { return impl_->brackets.isOpen(); }
// Returns a list of its own, whereas brackets() refers to the recorder's list.
std::vector<Bracket> Simulator::bracketsSoFar() const { return impl_->namedBrackets(); }
std::optional<BracketRecorder::Open> Simulator::openBracket() const {
  // Empty once a stop is under way, even if bracketOpen() still says true.
  if (impl_->stopping || !impl_->brackets.isOpen()) return std::nullopt;
  return impl_->brackets.open(impl_->instret);
}
uint64_t Simulator::cycles() const { return impl_->model->now(); }
uint64_t Simulator::instructions() const { return impl_->instret; }
// The system module does the conversion because the firmware changes the clock while it runs, so
// dividing the cycles by one frequency would be wrong.
double Simulator::simulatedSeconds() const { return impl_->board->sys.secondsAt(impl_->model->now()); }
timing::TimingModel& Simulator::timing() { return *impl_->model; }
const timing::TimingModel& Simulator::timing() const { return *impl_->model; }
const Options& Simulator::options() const { return impl_->opts; }
const std::string& Simulator::imageName() const { return impl_->image.name; }
uint64_t Simulator::skippedCycles() const { return impl_->bus.skippedCycles(); }
// Without a block path there is no such object, and the count is 0.
uint64_t Simulator::instructionsTimedByBlock() const { return impl_->blocks ? impl_->blocks->timed() : 0; }
// These instructions are also part of instructionsTimedByBlock(). A block of 5 whose body comes
// from the memo adds 4 here and 5 there, since its last instruction always goes through the model.
uint64_t Simulator::instructionsFromMemo() const { return impl_->blocks ? impl_->blocks->memoized() : 0; }
uint64_t Simulator::exceptionsTaken() const { return impl_->exceptions.taken(); }
const std::vector<std::string>& Simulator::warnings() const { return impl_->warnings; }

}  // namespace rm46::sim
