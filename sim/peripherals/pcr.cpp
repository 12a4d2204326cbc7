#include "peripherals/pcr.hpp"

namespace rm46::sim {

namespace {
using namespace pcr;
using A = Access;
constexpr uint32_t kAll = ~0u, kSelf = RegDef::kSelf;
// Offsets: SPNU499, PCR chapter. Each pair's state lives in its SET register; both read it back.
// Protection is off at reset. Every clock is powered down at reset until a CLR register is
// written (the family's behaviour, not confirmed for this part); a PS[n] frame has four bits, one
// per quadrant, so every bit of the power-down registers is implemented.
constexpr uint32_t kDown = 0xFFFFFFFFu;
constexpr RegDef kRegs[] = {
    {PMPROTSET0, "PMPROTSET0", 0, kAll, A::Set, kSelf},
    {PMPROTSET1, "PMPROTSET1", 0, kAll, A::Set, kSelf},
    {PMPROTCLR0, "PMPROTCLR0", 0, kAll, A::Clear, PMPROTSET0},
    {PMPROTCLR1, "PMPROTCLR1", 0, kAll, A::Clear, PMPROTSET1},
    {PPROTSET0, "PPROTSET0", 0, kAll, A::Set, kSelf},
    {PPROTSET0 + 4, "PPROTSET1", 0, kAll, A::Set, kSelf},
    {PPROTSET0 + 8, "PPROTSET2", 0, kAll, A::Set, kSelf},
    {PPROTSET0 + 12, "PPROTSET3", 0, kAll, A::Set, kSelf},
    {PPROTCLR0, "PPROTCLR0", 0, kAll, A::Clear, PPROTSET0},
    {PPROTCLR0 + 4, "PPROTCLR1", 0, kAll, A::Clear, PPROTSET0 + 4},
    {PPROTCLR0 + 8, "PPROTCLR2", 0, kAll, A::Clear, PPROTSET0 + 8},
    {PPROTCLR0 + 12, "PPROTCLR3", 0, kAll, A::Clear, PPROTSET0 + 12},
    {PCSPWRDWNSET0, "PCSPWRDWNSET0", kDown, kAll, A::Set, kSelf},
    {PCSPWRDWNSET1, "PCSPWRDWNSET1", kDown, kAll, A::Set, kSelf},
    {PCSPWRDWNCLR0, "PCSPWRDWNCLR0", 0, kAll, A::Clear, PCSPWRDWNSET0},
    {PCSPWRDWNCLR1, "PCSPWRDWNCLR1", 0, kAll, A::Clear, PCSPWRDWNSET1},
    {PSPWRDWNSET0, "PSPWRDWNSET0", kDown, kAll, A::Set, kSelf},
    {PSPWRDWNSET0 + 4, "PSPWRDWNSET1", kDown, kAll, A::Set, kSelf},
    {PSPWRDWNSET0 + 8, "PSPWRDWNSET2", kDown, kAll, A::Set, kSelf},
    {PSPWRDWNSET0 + 12, "PSPWRDWNSET3", kDown, kAll, A::Set, kSelf},
    {PSPWRDWNCLR0, "PSPWRDWNCLR0", 0, kAll, A::Clear, PSPWRDWNSET0},
    {PSPWRDWNCLR0 + 4, "PSPWRDWNCLR1", 0, kAll, A::Clear, PSPWRDWNSET0 + 4},
    {PSPWRDWNCLR0 + 8, "PSPWRDWNCLR2", 0, kAll, A::Clear, PSPWRDWNSET0 + 8},
    {PSPWRDWNCLR0 + 12, "PSPWRDWNCLR3", 0, kAll, A::Clear, PSPWRDWNSET0 + 12},
};
}  // namespace

Pcr::Pcr(BoardContext& ctx) : Peripheral(ctx, "PCR", kBase, 0x100, kRegs) {}

bool Pcr::framePowered(unsigned ps, unsigned quadrant) const {
  uint32_t bit = 4 * (ps % 8) + quadrant;
  return !((reg(PSPWRDWNSET0 + 4 * (ps / 8)) >> bit) & 1);
}

}  // namespace rm46::sim
