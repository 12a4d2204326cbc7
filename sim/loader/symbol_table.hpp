#pragma once
// The image's symbols by name and by address, and an address written for messages
// ("0x0800abcd <main+0x1c>").
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rm46::sim {

struct Symbol {
  std::string name;
  uint32_t addr = 0;  // Thumb bit cleared
  uint32_t size = 0;
  bool function = false;
  bool thumb = false;
};

class SymbolTable {
 public:
  SymbolTable() = default;
  // `sorted` (by address) must outlive the table.
  explicit SymbolTable(const std::vector<Symbol>& sorted);

  const Symbol* find(std::string_view name) const;  // the first of that name, or nullptr
  const Symbol* at(uint32_t addr) const;            // the innermost containing addr, or nearest below
  std::string symbolize(uint32_t addr) const;       // "0x... <name+0x1c>", or "0x0800abcd" if none near
  const std::vector<Symbol>& all() const { return *symbols_; }

 private:
  const std::vector<Symbol>* symbols_ = &kNone;
  std::unordered_map<std::string, const Symbol*> byName_;
  static const std::vector<Symbol> kNone;
};

}  // namespace rm46::sim
