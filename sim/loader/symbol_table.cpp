/*
 * Looks symbols up in the caller's address-sorted vector: by name through a map of pointers into
 * it, and by address through a binary search that symbolize turns into text.
 */
#include "loader/symbol_table.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace rm46::sim {

const std::vector<Symbol> SymbolTable::kNone;

SymbolTable::SymbolTable(const std::vector<Symbol>& sorted) : symbols_(&sorted) {
  for (const Symbol& s : sorted) byName_.emplace(s.name, &s);
}

const Symbol* SymbolTable::find(std::string_view n) const {
  auto it = byName_.find(std::string(n));
  return it == byName_.end() ? nullptr : it->second;
}

const Symbol* SymbolTable::at(uint32_t addr) const {
  const auto& v = *symbols_;
  auto it = std::upper_bound(v.begin(), v.end(), addr, [](uint32_t a, const Symbol& s) { return a < s.addr; });
  if (it == v.begin()) return nullptr;
  // prefer the innermost symbol that contains addr; else the nearest below
  auto best = std::prev(it);
  // Walks back past later starts that end before addr, giving up once a start lies more than
  // 0x10000 below the nearest one.
  for (auto j = best;; --j) {
    if (j->addr <= addr && (addr < j->addr + j->size)) return &*j;
    if (j == v.begin() || best->addr - j->addr > 0x10000) break;
  }
  return &*best;
}

std::string SymbolTable::symbolize(uint32_t addr) const {
  const Symbol* s = at(addr);
  // A symbol of size 0x20 still names addresses up to 0x1020 past its start; one without a size
  // reaches 0x10000.
  if (!s || (s->size && addr - s->addr > s->size + 0x1000) || (!s->size && addr - s->addr > 0x10000))
    return fmt::format("0x{:08x}", addr);
  if (addr == s->addr) return fmt::format("0x{:08x} <{}>", addr, s->name);
  return fmt::format("0x{:08x} <{}+0x{:x}>", addr, s->name, addr - s->addr);
}

}  // namespace rm46::sim
