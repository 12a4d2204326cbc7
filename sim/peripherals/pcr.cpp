#include "peripherals/pcr.hpp"

namespace rm46::sim {

namespace {
using namespace pcr;
constexpr RegDef kRegs[] = {
    {PMPROTSET0, "PMPROTSET0", 0}, {PMPROTSET1, "PMPROTSET1", 0},
    {PMPROTCLR0, "PMPROTCLR0", 0}, {PMPROTCLR1, "PMPROTCLR1", 0},
    {PPROTSET0, "PPROTSET0", 0}, {PPROTSET0 + 4, "PPROTSET1", 0}, {PPROTSET0 + 8, "PPROTSET2", 0},
    {PPROTSET0 + 12, "PPROTSET3", 0},
    {PPROTCLR0, "PPROTCLR0", 0}, {PPROTCLR0 + 4, "PPROTCLR1", 0}, {PPROTCLR0 + 8, "PPROTCLR2", 0},
    {PPROTCLR0 + 12, "PPROTCLR3", 0},
    {PCSPWRDWNSET0, "PCSPWRDWNSET0", 0}, {PCSPWRDWNSET1, "PCSPWRDWNSET1", 0},
    {PCSPWRDWNCLR0, "PCSPWRDWNCLR0", 0}, {PCSPWRDWNCLR1, "PCSPWRDWNCLR1", 0},
    {PSPWRDWNSET0, "PSPWRDWNSET0", 0}, {PSPWRDWNSET0 + 4, "PSPWRDWNSET1", 0},
    {PSPWRDWNSET0 + 8, "PSPWRDWNSET2", 0}, {PSPWRDWNSET0 + 12, "PSPWRDWNSET3", 0},
    {PSPWRDWNCLR0, "PSPWRDWNCLR0", 0}, {PSPWRDWNCLR0 + 4, "PSPWRDWNCLR1", 0},
    {PSPWRDWNCLR0 + 8, "PSPWRDWNCLR2", 0}, {PSPWRDWNCLR0 + 12, "PSPWRDWNCLR3", 0},
};
}  // namespace

Pcr::Pcr() : Peripheral("PCR", kBase, 0x100, kRegs) { reset(); }

void Pcr::reset() {
  for (unsigned i = 0; i < 12; ++i) state_[i] = i >= 6 ? 0xFFFFFFFFu : 0;  // all powered down
}

bool Pcr::decode(uint32_t off, unsigned& index, int& op) {
  struct Group { uint32_t set, clr; unsigned n, first; };
  static constexpr Group kGroups[] = {
      {PMPROTSET0, PMPROTCLR0, 2, 0}, {PPROTSET0, PPROTCLR0, 4, 2},
      {PCSPWRDWNSET0, PCSPWRDWNCLR0, 2, 6}, {PSPWRDWNSET0, PSPWRDWNCLR0, 4, 8}};
  for (const Group& g : kGroups) {
    if (off >= g.set && off < g.set + 4 * g.n) { index = g.first + (off - g.set) / 4; op = 1; return true; }
    if (off >= g.clr && off < g.clr + 4 * g.n) { index = g.first + (off - g.clr) / 4; op = -1; return true; }
  }
  return false;
}

bool Pcr::read(uint32_t off, uint32_t& value) {
  unsigned i; int op;
  if ((off & 3) || !decode(off, i, op)) return false;
  value = state_[i];
  return true;
}

bool Pcr::write(uint32_t off, uint32_t value) {
  unsigned i; int op;
  if ((off & 3) || !decode(off, i, op)) return false;
  if (op > 0) setBits(state_[i], value); else clearBits(state_[i], value);
  return true;
}

bool Pcr::framePowered(unsigned ps, unsigned quadrant) const {
  unsigned reg = 8 + ps / 8, bit = 4 * (ps % 8) + quadrant;
  return !((state_[reg] >> bit) & 1);
}

}  // namespace rm46::sim
