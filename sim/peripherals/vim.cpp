#include "peripherals/vim.hpp"

#include <array>
#include <cstring>

namespace rm46::sim {

namespace {
using namespace vim;
using A = Access;
constexpr uint32_t kAll = ~0u, kSelf = RegDef::kSelf;

// Channels 0 and 1 are always FIQ and always enabled: their bits in word 0 of FIRQPR and
// REQENA read 1 and cannot be changed.
constexpr uint32_t kFixedChannels = 3;

constexpr const char* kChanNames[32] = {
    "CHANCTRL0",  "CHANCTRL1",  "CHANCTRL2",  "CHANCTRL3",  "CHANCTRL4",  "CHANCTRL5",  "CHANCTRL6",  "CHANCTRL7",
    "CHANCTRL8",  "CHANCTRL9",  "CHANCTRL10", "CHANCTRL11", "CHANCTRL12", "CHANCTRL13", "CHANCTRL14", "CHANCTRL15",
    "CHANCTRL16", "CHANCTRL17", "CHANCTRL18", "CHANCTRL19", "CHANCTRL20", "CHANCTRL21", "CHANCTRL22", "CHANCTRL23",
    "CHANCTRL24", "CHANCTRL25", "CHANCTRL26", "CHANCTRL27", "CHANCTRL28", "CHANCTRL29", "CHANCTRL30", "CHANCTRL31"};

// Layout: SPNU499, VIM chapter; the fourth word of each bit array for 128 channels as the RM46 data
// sheet's 128-channel VIM implies. IRQINDEX/FIQINDEX and the vector registers: RM48x technical
// reference manual (SPNU503) sections 15.8.5, 15.8.14 and 15.8.15. CHANCTRL: four 7-bit CHANMAP
// fields, identity mapping at reset (the family's default, not confirmed for this part).
constexpr size_t kFixedCount = 29;
constexpr std::array<RegDef, kFixedCount + 32> makeCtlRegs() {
  std::array<RegDef, kFixedCount + 32> t{{
      {IRQINDEX, "IRQINDEX", 0, 0, A::ReadOnly},
      {FIQINDEX, "FIQINDEX", 0, 0, A::ReadOnly},
      {FIRQPR0, "FIRQPR0", kFixedChannels, ~kFixedChannels},
      {FIRQPR0 + 4, "FIRQPR1", 0, kAll},
      {FIRQPR0 + 8, "FIRQPR2", 0, kAll},
      {FIRQPR0 + 12, "FIRQPR3", 0, kAll},
      // Nothing is ever pending: the flags hold 0, and writing 1 to clear them changes nothing.
      {INTREQ0, "INTREQ0", 0, kAll, A::W1C},
      {INTREQ0 + 4, "INTREQ1", 0, kAll, A::W1C},
      {INTREQ0 + 8, "INTREQ2", 0, kAll, A::W1C},
      {INTREQ0 + 12, "INTREQ3", 0, kAll, A::W1C},
      {REQENASET0, "REQENASET0", kFixedChannels, ~kFixedChannels, A::Set, kSelf},
      {REQENASET0 + 4, "REQENASET1", 0, kAll, A::Set, kSelf},
      {REQENASET0 + 8, "REQENASET2", 0, kAll, A::Set, kSelf},
      {REQENASET0 + 12, "REQENASET3", 0, kAll, A::Set, kSelf},
      {REQENACLR0, "REQENACLR0", 0, ~kFixedChannels, A::Clear, REQENASET0},
      {REQENACLR0 + 4, "REQENACLR1", 0, kAll, A::Clear, REQENASET0 + 4},
      {REQENACLR0 + 8, "REQENACLR2", 0, kAll, A::Clear, REQENASET0 + 8},
      {REQENACLR0 + 12, "REQENACLR3", 0, kAll, A::Clear, REQENASET0 + 12},
      {WAKEENASET0, "WAKEENASET0", 0, kAll, A::Set, kSelf},
      {WAKEENASET0 + 4, "WAKEENASET1", 0, kAll, A::Set, kSelf},
      {WAKEENASET0 + 8, "WAKEENASET2", 0, kAll, A::Set, kSelf},
      {WAKEENASET0 + 12, "WAKEENASET3", 0, kAll, A::Set, kSelf},
      {WAKEENACLR0, "WAKEENACLR0", 0, kAll, A::Clear, WAKEENASET0},
      {WAKEENACLR0 + 4, "WAKEENACLR1", 0, kAll, A::Clear, WAKEENASET0 + 4},
      {WAKEENACLR0 + 8, "WAKEENACLR2", 0, kAll, A::Clear, WAKEENASET0 + 8},
      {WAKEENACLR0 + 12, "WAKEENACLR3", 0, kAll, A::Clear, WAKEENASET0 + 12},
      {IRQVECREG, "IRQVECREG", 0, 0, A::ReadOnly, kSelf, RegDef::kOnRead},
      {FIQVECREG, "FIQVECREG", 0, 0, A::ReadOnly, kSelf, RegDef::kOnRead},
      {CAPEVT, "CAPEVT", 0, kAll},
  }};
  for (uint32_t k = 0; k < 32; ++k) {
    uint32_t c = 4 * k;
    t[kFixedCount + k] = {CHANCTRL0 + 4 * k, kChanNames[k], (c << 24) | ((c + 1) << 16) | ((c + 2) << 8) | (c + 3),
                          0x7F7F7F7Fu};
  }
  return t;
}
constexpr auto kCtlRegs = makeCtlRegs();

// PARFLG: the parity error flag (write 1 to clear); PARCTL: PARENA key (0x5 = off) and TEST;
// ADDERR: address of the first error, hardware state.
constexpr RegDef kParityRegs[] = {
    {PARFLG, "PARFLG", 0, 0x1, A::W1C},
    {PARCTL, "PARCTL", 0x5, 0x10F},
    {ADDERR, "ADDERR", 0, 0, A::ReadOnly},
    {FBPARERR, "FBPARERR", 0, kAll},
};

constexpr RegDef kRamRegs[] = {{0, "VIM RAM", 0, kAll}};
}  // namespace

VimRam::VimRam(BoardContext& ctx, uint8_t* mem) : Peripheral(ctx, "VIM RAM", kRamBase, kRamSize, kRamRegs), mem_(mem) {}

bool VimRam::read(uint32_t off, uint32_t& value) {
  std::memcpy(&value, mem_ + off, 4);
  return true;
}

bool VimRam::write(uint32_t off, uint32_t value, unsigned lanes) {
  for (unsigned b = 0; b < 4; ++b)
    if (lanes & (1u << b)) mem_[off + b] = uint8_t(value >> (8 * b));
  return true;
}

uint32_t VimRam::word(unsigned i) const {
  uint32_t v;
  std::memcpy(&v, mem_ + 4 * i, 4);
  return v;
}

VimParity::VimParity(BoardContext& ctx) : Peripheral(ctx, "VIM parity", kParityBase, 0x10, kParityRegs) {}

Vim::Vim(BoardContext& ctx, const VimRam& ram) : Peripheral(ctx, "VIM", kBase, 0x100, kCtlRegs), ram_(ram) {}

uint32_t Vim::onRead(const RegDef&, uint32_t) { return ram_.word(0); }  // IRQVECREG/FIQVECREG: nothing pending

}  // namespace rm46::sim
