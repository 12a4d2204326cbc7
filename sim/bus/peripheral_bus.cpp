#include "bus/peripheral_bus.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "memory_map.hpp"

namespace rm46::sim {

namespace {
constexpr uint32_t kPageSize = 0x1000;
// A poll loop is two reads of one register from one PC this close together (in instructions).
constexpr uint64_t kPollWindow = 16;
// Turns of a poll loop emulated before time skips ahead: more than the Cortex-R4 loop predictor
// can count (31), so the skip leaves the predictor as a long loop would.
constexpr unsigned kPollTurnsBeforeSkip = 64;
}  // namespace

PeripheralBus::PeripheralBus(BusFrames frames, BoardContext& ctx, const SymbolTable& symbols, const uint32_t& pc,
                             const uint64_t& instret, Settings settings, Stop stop)
    : frames_(frames), ctx_(ctx), symbols_(symbols), pc_(pc), instret_(instret), settings_(settings),
      stop_(std::move(stop)) {}

void PeripheralBus::mapFrames(uc_engine* uc) {
  std::set<uint32_t> pages;
  for (Peripheral* p : frames_.frames)
    for (uint64_t a = p->base() & ~(kPageSize - 1); a < uint64_t(p->base()) + p->size(); a += kPageSize)
      pages.insert(uint32_t(a));
  for (uint32_t page : pages) mapRegion(uc, page, kPageSize, false);
  if (settings_.stopOnUnimplemented) return;
  // Warning mode: every gap between the frames' pages is one region mapped now, which reads 0
  // and ignores writes. Mapping pages as they were touched ran the emulator out of its memory
  // sections after about a thousand of them.
  uint64_t from = kPeripheralBase;
  auto gap = [&](uint64_t to) {
    if (to > from) mapRegion(uc, uint32_t(from), to - from, true);
  };
  for (uint32_t page : pages) {
    if (page < kPeripheralBase) continue;
    gap(page);
    from = uint64_t(page) + kPageSize;
  }
  gap(uint64_t(1) << 32);
}

void PeripheralBus::mapRegion(uc_engine* uc, uint32_t base, uint64_t size, bool unimplemented) {
  auto& pi = pages_.emplace_back(std::make_unique<Page>());
  pi->base = base;
  pi->size = size;
  pi->bus = this;
  pi->unimplemented = unimplemented;
  if (uc_err e = uc_mmio_map(uc, base, size, &mmioRead, pi.get(), &mmioWrite, pi.get()); e != UC_ERR_OK)
    throw std::runtime_error(fmt::format("emulator: map peripheral region 0x{:08x}, {} bytes: {}", base, size,
                                         uc_strerror(e)));
}

uint64_t PeripheralBus::mmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto* pi = static_cast<Page*>(user);
  return pi->bus->read(pi->base + uint32_t(offset), size, pi->unimplemented);
}

void PeripheralBus::mmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto* pi = static_cast<Page*>(user);
  pi->bus->write(pi->base + uint32_t(offset), size, uint32_t(value), pi->unimplemented);
}

uint32_t PeripheralBus::read(uint32_t addr, unsigned size, bool unimpl) {
  if (gate_ && !gate_(gateUser_, addr, size, false)) return 0;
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
  bool samePoll = lastRead_.valid && lastRead_.pc == pc_ && lastRead_.addr == addr && lastRead_.value == word &&
                  instret_ - lastRead_.instr <= kPollWindow;
  unsigned turns = samePoll ? lastRead_.turns + 1 : 0;
  if (samePoll && settings_.timeSkip && turns >= kPollTurnsBeforeSkip) {
    uint64_t next = p->nextChange();
    if (next != Peripheral::kNever && next > ctx_.clock->now()) skipTo_ = next;
  }
  lastRead_ = {true, pc_, addr, word, instret_, turns, p};
  // As many turns as before a skip: a loop that has polled this long and whose register will not
  // change any more makes no progress unless something else (an interrupt) ends it.
  if (samePoll && turns >= kPollTurnsBeforeSkip && stalled_ && p->settled()) stalled_(polledRegister(), pc_);
  unsigned shift = (addr & 3) * 8;
  uint32_t v = word >> shift;
  if (size < 4) v &= (1u << (size * 8)) - 1;
  return v;
}

void PeripheralBus::write(uint32_t addr, unsigned size, uint32_t value, bool unimpl) {
  if (gate_ && !gate_(gateUser_, addr, size, true)) return;
  lastRead_.valid = false;
  if (unimpl) {
    unimplemented(addr, size, true, value);
    return;
  }
  Peripheral* p = frameFor(addr, size, true, value);
  if (!p) return;
  uint32_t off = (addr - p->base()) & ~3u;
  // A narrow store reaches only its byte lanes: the register model must not see the other bytes
  // written back (a set/clear or write-1-to-clear register would act on them).
  if (!p->write(off, value << ((addr & 3) * 8), lanesOf(addr, size))) reserved(p, addr, true);
}

bool PeripheralBus::maps(uint32_t addr) const {
  for (const auto& p : pages_)
    if (addr - p->base < p->size) return true;
  return false;
}

Peripheral* PeripheralBus::frameAt(uint32_t addr) const {
  for (Peripheral* p : frames_.frames)
    if (p->contains(addr)) return p;
  return nullptr;
}

Peripheral* PeripheralBus::frameFor(uint32_t addr, unsigned size, bool write, uint32_t value) {
  Peripheral* p = frameAt(addr);
  if (!p) {
    unimplemented(addr, size, write, value);
    return nullptr;
  }
  if ((p == frames_.lin || p == frames_.sci) && !warnedPower_) {
    if (!frames_.sys.peripheralsEnabled() || !frames_.pcr.framePowered(kSciPeripheralSelect)) {
      warnedPower_ = true;
      ctx_.warn(fmt::format("{} accessed at {} while {}", p->name(), symbols_.symbolize(pc_),
                            !frames_.sys.peripheralsEnabled() ? "the peripherals are held in reset (CLKCNTL.PENA = 0)"
                                                             : "its frame is powered down in the PCR"));
    }
  }
  return p;
}

void PeripheralBus::unimplemented(uint32_t addr, unsigned size, bool write, uint32_t value) {
  std::string what = write ? fmt::format("{}-byte write of 0x{:x} to 0x{:08x}", size, value, addr)
                           : fmt::format("{}-byte read of 0x{:08x}", size, addr);
  if (settings_.stopOnUnimplemented) {
    stop_(fmt::format("access to an address the board does not implement: {} by the instruction at {}", what,
                      symbols_.symbolize(pc_)),
          pc_);
    return;
  }
  if (warnedUnimplemented_.insert(addr & ~3u).second)
    ctx_.warn(fmt::format("access to an address the board does not implement: {} by the instruction at {}; {}", what,
                          symbols_.symbolize(pc_), write ? "ignored" : "reads 0"));
}

void PeripheralBus::reserved(Peripheral* p, uint32_t addr, bool write) {
  if (warnedReserved_.insert(addr & ~3u).second)
    ctx_.warn(fmt::format("{} of reserved offset 0x{:x} in the {} frame (0x{:08x}) at {}; {}", write ? "write" : "read",
                          (addr - p->base()) & ~3u, p->name(), addr & ~3u, symbols_.symbolize(pc_),
                          write ? "ignored" : "reads 0"));
}

std::string PeripheralBus::regLabel(Peripheral* p, uint32_t addr) const {
  const char* n = p->regName((addr - p->base()) & ~3u);
  return n ? fmt::format("{} {}", p->name(), n) : fmt::format("{} +0x{:x}", p->name(), addr - p->base());
}

std::string PeripheralBus::polledRegister() const {
  // A poll is a read repeated at least once; a single recent read names nothing.
  if (!lastRead_.valid || lastRead_.turns == 0 || instret_ - lastRead_.instr > kPollWindow) return "";
  return fmt::format(", polling {} (0x{:08x}) from {}", regLabel(lastRead_.frame, lastRead_.addr), lastRead_.addr,
                     symbols_.symbolize(lastRead_.pc));
}

void PeripheralBus::applySkip(BoardClock& clock) {
  uint64_t target = skipTo_;
  skipTo_ = 0;
  skipped_ += clock.skipTo(target);
}

}  // namespace rm46::sim
