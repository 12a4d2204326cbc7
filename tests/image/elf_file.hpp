#pragma once
// Read-only view of a 32-bit little-endian ARM ELF executable: sections with their load
// addresses, program headers and the symbol table (mapping symbols included).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rm46::image {

struct Section {
  std::string name;
  uint32_t addr = 0;      // run address (VMA)
  uint32_t loadAddr = 0;  // where a flash programmer stores it (LMA); addr when not loaded
  uint32_t size = 0;
  uint32_t type = 0;      // SHT_*
  uint32_t flags = 0;     // SHF_*
  uint32_t align = 0;
  std::vector<uint8_t> bytes;  // contents (empty for NOBITS)
  bool allocated() const;
  bool contains(uint32_t a) const { return a - addr < size; }
  uint32_t end() const { return addr + size; }
  uint32_t loadEnd() const { return loadAddr + size; }
};

struct Segment {
  uint32_t type = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0, flags = 0, align = 0;
};

struct Symbol {
  std::string name;
  uint32_t value = 0;  // as in the file: Thumb functions have bit 0 set, TLS symbols an offset
  uint32_t size = 0;
  uint8_t type = 0;    // STT_*
  uint8_t bind = 0;    // STB_*
  uint16_t shndx = 0;
  uint32_t addr() const { return type == 2 /* STT_FUNC */ ? (value & ~1u) : value; }
  bool function() const { return type == 2; }
  bool thumb() const { return function() && (value & 1u) != 0; }
};

class ElfFile {
 public:
  // Throws std::runtime_error naming the file and what is wrong with it.
  explicit ElfFile(const std::string& path);

  const std::string& path() const { return path_; }
  uint32_t entry() const { return entry_; }
  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<Segment>& segments() const { return segments_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }

  const Section* section(std::string_view name) const;
  const Section& requireSection(std::string_view name) const;  // throws naming the section
  const Symbol* symbol(std::string_view name) const;          // global first, then local
  const Symbol& requireSymbol(std::string_view name) const;    // throws naming the symbol
  std::vector<const Symbol*> symbolsNamed(std::string_view name) const;
  // The allocated section whose run addresses contain addr (nullptr if none).
  const Section* sectionAt(uint32_t addr) const;
  // n bytes at run address addr, all inside one section with contents; throws otherwise.
  std::span<const uint8_t> bytes(uint32_t addr, uint32_t n) const;
  uint32_t read32(uint32_t addr) const;

 private:
  std::string path_;
  uint32_t entry_ = 0;
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
};

std::string hex(uint32_t v);

}  // namespace rm46::image
