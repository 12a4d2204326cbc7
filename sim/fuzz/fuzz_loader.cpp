// libFuzzer target for the ELF loader: any input either loads or throws LoadError, nothing else.
#include <cstdint>
#include <vector>

#include "memory_map.hpp"
#include "loader/elf_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> flash(rm46::kFlashSize);
  try {
    rm46::sim::ElfImage::load(std::span<const uint8_t>(data, size), "fuzz", flash);
  } catch (const rm46::sim::LoadError&) {
  }
  return 0;
}
