#include "peripherals/esm.hpp"

#include "peripherals/clock.hpp"

namespace rm46::sim {

namespace {
using namespace esm;
using A = Access;
constexpr uint32_t kAll = ~0u, kSelf = RegDef::kSelf;
// Offsets: SPNU499, ESM chapter. Status bits are write-1-to-clear; each enable pair keeps its
// state in the set register. EPSR bit 0 is the ERROR pin (1 = high, no error). The offset
// registers and the low-time counter are the module's state, read-only.
constexpr RegDef kRegs[] = {
    {EEPAPR1, "EEPAPR1", 0, kAll, A::Set, kSelf}, {DEPAPR1, "DEPAPR1", 0, kAll, A::Clear, EEPAPR1},
    {IESR1, "IESR1", 0, kAll, A::Set, kSelf},     {IECR1, "IECR1", 0, kAll, A::Clear, IESR1},
    {ILSR1, "ILSR1", 0, kAll, A::Set, kSelf},     {ILCR1, "ILCR1", 0, kAll, A::Clear, ILSR1},
    {SR1, "SR1", 0, kAll, A::W1C},                {SR2, "SR2", 0, kAll, A::W1C},
    {SR3, "SR3", 0, kAll, A::W1C},                {EPSR, "EPSR", 1, 0, A::ReadOnly},
    {IOFFHR, "IOFFHR", 0, 0, A::ReadOnly},        {IOFFLR, "IOFFLR", 0, 0, A::ReadOnly},
    {LTCR, "LTCR", 0, 0, A::ReadOnly},            {LTCPR, "LTCPR", 0x3FFF, kAll},
    {EKR, "EKR", 0, 0xF},                         {SSR2, "SSR2", 0, kAll, A::W1C},
    {IEPSR4, "IEPSR4", 0, kAll, A::Set, kSelf},   {IEPCR4, "IEPCR4", 0, kAll, A::Clear, IEPSR4},
    {IESR4, "IESR4", 0, kAll, A::Set, kSelf},     {IECR4, "IECR4", 0, kAll, A::Clear, IESR4},
    {ILSR4, "ILSR4", 0, kAll, A::Set, kSelf},     {ILCR4, "ILCR4", 0, kAll, A::Clear, ILSR4},
    {SR4, "SR4", 0, kAll, A::W1C},
};
}  // namespace

Esm::Esm(BoardContext& ctx) : Peripheral(ctx, "ESM", kBase, 0x100, kRegs) {}

void Esm::reset() {
  Peripheral::reset();
  group3Raised_ = false;
}

// Group 3 holds the errors of the highest severity (uncorrectable RAM or flash ECC, eFuse
// autoload): they always drive the ERROR pin low and raise no interrupt. Which channel is which is
// in the data sheet's ESM channel table, not at hand; an injected error uses channel 1.
void Esm::beforeAccess() {
  if (group3Raised_ || !ctx_.clock || ctx_.clock->now() < group3At_) return;
  group3Raised_ = true;
  reg(SR3) |= 1u << kInjectedGroup3Channel;
  reg(EPSR) = 0;
}

}  // namespace rm46::sim
