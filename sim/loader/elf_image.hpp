#pragma once
// Reads an ELF image as a flash programmer sees it: PT_LOAD segments placed by their physical
// (load) addresses into a flash buffer, plus the symbol table for names and addresses.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "loader/symbol_table.hpp"

namespace rm46::sim {

// The image could not be loaded: unreadable file, not a 32-bit little-endian ARM ELF, bad or
// overlapping segments, bytes outside flash, no reset vector. what() names the problem and where.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One PT_LOAD segment as written into flash.
struct Segment {
  uint32_t paddr = 0, vaddr = 0, filesz = 0, memsz = 0, flags = 0;
};

struct ElfImage {
  std::string name;
  uint32_t entry = 0;
  std::vector<Segment> segments;  // PT_LOAD segments with file bytes, as loaded
  std::vector<Symbol> symbols;    // sorted by address
  // The cycles the image says its run needs: "max-cycles=N" in its string section .rm46.run (not
  // loaded), for a run that outlasts the simulator's default budget.
  std::optional<uint64_t> cyclesNeeded;

  // Parses `bytes` and writes every loaded byte into `flash` (kFlashSize bytes, erased to 0xFF
  // by the caller). Throws LoadError naming the problem.
  static ElfImage load(std::span<const uint8_t> bytes, const std::string& name, std::span<uint8_t> flash);
  static std::vector<uint8_t> readFile(const std::string& path);  // throws LoadError
};

}  // namespace rm46::sim
