#include "peripherals/peripheral.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace rm46::sim {

const RegDef* Peripheral::regAt(uint32_t off) const {
  for (const RegDef& r : regs_)
    if (r.off == off) return &r;
  return nullptr;
}

const char* Peripheral::regName(uint32_t off) const {
  const RegDef* r = regAt(off);
  return r ? r->name : nullptr;
}

uint32_t& RegStore::at(uint32_t off) {
  if (uint32_t* p = find(off)) return *p;
  throw std::logic_error(fmt::format("register offset 0x{:x} is not in the table", off));
}

}  // namespace rm46::sim
