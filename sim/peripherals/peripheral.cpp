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

RegStore::RegStore(std::span<const RegDef> regs) : regs_(regs), values_(regs.size()) {
  for (size_t i = 0; i < regs_.size(); ++i) {
    uint32_t w = regs_[i].off >> 2;
    if (w >= byWord_.size()) byWord_.resize(w + 1, -1);
    if (byWord_[w] < 0 && (regs_[i].off & 3) == 0) byWord_[w] = int16_t(i);  // the first entry wins, as before
  }
  reset();
}

uint32_t& RegStore::at(uint32_t off) {
  if (uint32_t* p = find(off)) return *p;
  throw std::logic_error(fmt::format("register offset 0x{:x} is not in the table", off));
}

}  // namespace rm46::sim
