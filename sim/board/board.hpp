/*
 * Groups the board's memories and register frames into one object. HostMemory owns a buffer of
 * fixed size and cannot be copied. Board holds three of them beside the peripherals, some of which
 * work directly on that storage.
 */
#pragma once
// The board's memories and register frames.
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "memory_map.hpp"
#include "peripherals/esm.hpp"
#include "peripherals/flash_wrapper.hpp"
#include "peripherals/pcr.hpp"
#include "peripherals/sci.hpp"
#include "peripherals/system.hpp"
#include "peripherals/vim.hpp"

namespace rm46::sim {

// Host buffer aligned for mapping into the emulator.
class HostMemory {
 public:
  HostMemory(size_t size, uint8_t fill);
  ~HostMemory();
  HostMemory(const HostMemory&) = delete;
  HostMemory& operator=(const HostMemory&) = delete;
  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }

 private:
  uint8_t* p_;
  size_t n_;
};

struct Board {
  Board(BoardContext& ctx, double oscMHz, Sci::ByteOut linOut, Sci::ByteOut sciOut,
        std::function<void(uint32_t, size_t)> onHostWrite);

  // Points at the members below without owning them, so a Board must stay where it was built.
  std::vector<Peripheral*> frames;  // sorted by base

  // The buffers must stay declared ahead of sys and vimRam, whose constructors take pointers into
  // them.
  HostMemory flash;
  HostMemory ram;
  HostMemory vimRamMem;
  SystemModule sys;
  FlashWrapper flashWrapper;
  Pcr pcr;
  Esm esm;
  VimRam vimRam;
  VimParity vimParity;
  Vim vim;
  Sci lin;
  Sci sci;
};

}  // namespace rm46::sim
