#include "peripherals/esm.hpp"

namespace rm46::sim {

namespace {
using namespace esm;
constexpr RegDef kRegs[] = {
    {EEPAPR1, "EEPAPR1", 0}, {DEPAPR1, "DEPAPR1", 0}, {IESR1, "IESR1", 0},   {IECR1, "IECR1", 0},
    {ILSR1, "ILSR1", 0},     {ILCR1, "ILCR1", 0},     {SR1, "SR1", 0},       {SR2, "SR2", 0},
    {SR3, "SR3", 0},         {EPSR, "EPSR", 1},       {IOFFHR, "IOFFHR", 0}, {IOFFLR, "IOFFLR", 0},
    {LTCR, "LTCR", 0},       {LTCPR, "LTCPR", 0x3FFF}, {EKR, "EKR", 0},      {SSR2, "SSR2", 0},
    {IEPSR4, "IEPSR4", 0},   {IEPCR4, "IEPCR4", 0},   {IESR4, "IESR4", 0},   {IECR4, "IECR4", 0},
    {ILSR4, "ILSR4", 0},     {ILCR4, "ILCR4", 0},     {SR4, "SR4", 0},
};

// Set/clear pairs: the clear register's offset -> the set register holding the state.
uint32_t pairedSet(uint32_t off) {
  switch (off) {
    case DEPAPR1: return EEPAPR1;
    case IECR1: return IESR1;
    case ILCR1: return ILSR1;
    case IEPCR4: return IEPSR4;
    case IECR4: return IESR4;
    case ILCR4: return ILSR4;
    default: return off;
  }
}
}  // namespace

Esm::Esm() : Peripheral("ESM", kBase, 0x100, kRegs), store_(kRegs) {}

bool Esm::read(uint32_t off, uint32_t& value) {
  uint32_t* r = store_.find(pairedSet(off));
  if (!r) return false;
  value = *r;
  return true;
}

bool Esm::write(uint32_t off, uint32_t value) {
  uint32_t* r = store_.find(pairedSet(off));
  if (!r) return false;
  switch (off) {
    case SR1: case SR2: case SR3: case SR4: case SSR2: *r &= ~value; break;  // write 1 to clear
    case EPSR: case IOFFHR: case IOFFLR: break;                              // read-only
    case EEPAPR1: case IESR1: case ILSR1: case IEPSR4: case IESR4: case ILSR4: setBits(*r, value); break;
    case DEPAPR1: case IECR1: case ILCR1: case IEPCR4: case IECR4: case ILCR4: clearBits(*r, value); break;
    default: *r = value; break;
  }
  return true;
}

}  // namespace rm46::sim
