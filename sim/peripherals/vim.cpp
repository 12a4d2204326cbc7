#include "peripherals/vim.hpp"

#include <cstring>

namespace rm46::sim {

namespace {
using namespace vim;

constexpr RegDef kCtlRegs[] = {
    {IRQINDEX, "IRQINDEX", 0}, {FIQINDEX, "FIQINDEX", 0},
    {FIRQPR0, "FIRQPR0", 3}, {FIRQPR0 + 4, "FIRQPR1", 0}, {FIRQPR0 + 8, "FIRQPR2", 0}, {FIRQPR0 + 12, "FIRQPR3", 0},
    {INTREQ0, "INTREQ0", 0}, {INTREQ0 + 4, "INTREQ1", 0}, {INTREQ0 + 8, "INTREQ2", 0}, {INTREQ0 + 12, "INTREQ3", 0},
    {REQENASET0, "REQENASET0", 3}, {REQENASET0 + 4, "REQENASET1", 0}, {REQENASET0 + 8, "REQENASET2", 0},
    {REQENASET0 + 12, "REQENASET3", 0},
    {REQENACLR0, "REQENACLR0", 3}, {REQENACLR0 + 4, "REQENACLR1", 0}, {REQENACLR0 + 8, "REQENACLR2", 0},
    {REQENACLR0 + 12, "REQENACLR3", 0},
    {WAKEENASET0, "WAKEENASET0", 0}, {WAKEENASET0 + 4, "WAKEENASET1", 0}, {WAKEENASET0 + 8, "WAKEENASET2", 0},
    {WAKEENASET0 + 12, "WAKEENASET3", 0},
    {WAKEENACLR0, "WAKEENACLR0", 0}, {WAKEENACLR0 + 4, "WAKEENACLR1", 0}, {WAKEENACLR0 + 8, "WAKEENACLR2", 0},
    {WAKEENACLR0 + 12, "WAKEENACLR3", 0},
    {IRQVECREG, "IRQVECREG", 0}, {FIQVECREG, "FIQVECREG", 0}, {CAPEVT, "CAPEVT", 0},
    // CHANCTRL0..31 are decoded by range below
};

constexpr RegDef kParityRegs[] = {
    {PARFLG, "PARFLG", 0}, {PARCTL, "PARCTL", 0x5}, {ADDERR, "ADDERR", 0}, {FBPARERR, "FBPARERR", 0},
};

constexpr RegDef kRamRegs[] = {{0, "VIM RAM", 0}};

// Channels 0 and 1 are always FIQ and always enabled.
constexpr uint32_t kFixedChannels = 3;
}  // namespace

VimRam::VimRam(uint8_t* mem) : Peripheral("VIM RAM", kRamBase, kRamSize, kRamRegs), mem_(mem) {}

bool VimRam::read(uint32_t off, uint32_t& value) {
  std::memcpy(&value, mem_ + off, 4);
  return true;
}

bool VimRam::write(uint32_t off, uint32_t value) {
  std::memcpy(mem_ + off, &value, 4);
  return true;
}

uint32_t VimRam::word(unsigned i) const {
  uint32_t v;
  std::memcpy(&v, mem_ + 4 * i, 4);
  return v;
}

VimParity::VimParity() : Peripheral("VIM parity", kParityBase, 0x10, kParityRegs), store_(kParityRegs) {}

bool VimParity::read(uint32_t off, uint32_t& value) {
  return store_.read(off, value);
}

bool VimParity::write(uint32_t off, uint32_t value) {
  uint32_t* r = store_.find(off);
  if (!r) return false;
  if (off == PARFLG) *r &= ~value; else if (off != ADDERR) *r = value;
  return true;
}

Vim::Vim(const VimRam& ram) : Peripheral("VIM", kBase, 0x100, kCtlRegs), ram_(ram) { reset(); }

void Vim::reset() {
  for (unsigned i = 0; i < 4; ++i) firqpr_[i] = reqena_[i] = wakeena_[i] = 0;
  firqpr_[0] = reqena_[0] = kFixedChannels;
  for (unsigned k = 0; k < 32; ++k) {  // identity request-to-channel mapping
    uint32_t c = 4 * k;
    chanctrl_[k] = (c << 24) | ((c + 1) << 16) | ((c + 2) << 8) | (c + 3);
  }
  capevt_ = 0;
}

bool Vim::read(uint32_t off, uint32_t& value) {
  unsigned w = (off >> 2) & 3;
  if (off >= CHANCTRL0 && off < CHANCTRL0 + 0x80) { value = chanctrl_[(off - CHANCTRL0) / 4]; return true; }
  switch (off & ~0xCu) {
    case FIRQPR0: value = firqpr_[w]; return true;
    case INTREQ0: value = 0; return true;
    case REQENASET0: case REQENACLR0: value = reqena_[w]; return true;
    case WAKEENASET0: case WAKEENACLR0: value = wakeena_[w]; return true;
    default: break;
  }
  switch (off) {
    case IRQINDEX: case FIQINDEX: value = 0; return true;
    case IRQVECREG: case FIQVECREG: value = ram_.word(0); return true;  // nothing pending
    case CAPEVT: value = capevt_; return true;
    default: return false;
  }
}

bool Vim::write(uint32_t off, uint32_t value) {
  unsigned w = (off >> 2) & 3;
  uint32_t fixed = w == 0 ? kFixedChannels : 0;
  if (off >= CHANCTRL0 && off < CHANCTRL0 + 0x80) { chanctrl_[(off - CHANCTRL0) / 4] = value & 0x7F7F7F7Fu; return true; }
  switch (off & ~0xCu) {
    case FIRQPR0: firqpr_[w] = value | fixed; return true;
    case INTREQ0: return true;  // nothing pending to clear
    case REQENASET0: reqena_[w] |= value; return true;
    case REQENACLR0: reqena_[w] = (reqena_[w] & ~value) | fixed; return true;
    case WAKEENASET0: wakeena_[w] |= value; return true;
    case WAKEENACLR0: wakeena_[w] &= ~value; return true;
    default: break;
  }
  switch (off) {
    case IRQINDEX: case FIQINDEX: case IRQVECREG: case FIQVECREG: return true;  // read-only
    case CAPEVT: capevt_ = value; return true;
    default: return false;
  }
}

}  // namespace rm46::sim
