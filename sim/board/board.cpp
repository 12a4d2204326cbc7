/*
 * Allocates and fills the board's memories and builds the peripherals around them. The Board
 * constructor passes pointers into those buffers to the system module and the VIM RAM frame, then
 * lists the register frames in address order.
 */
#include "board/board.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "board/simulator.hpp"

namespace rm46::sim {

HostMemory::HostMemory(size_t size, uint8_t fill) : n_(size) {
  // aligned_alloc() wants a multiple of the alignment: 5000 bytes become 8192. size() still
  // returns the 5000 asked for.
  size_t rounded = (size + 4095) & ~size_t(4095);
  p_ = static_cast<uint8_t*>(std::aligned_alloc(4096, rounded));
  if (!p_) throw std::bad_alloc();
  std::memset(p_, fill, rounded);
}

HostMemory::~HostMemory() { std::free(p_); }

Board::Board(BoardContext& ctx, double oscMHz, Sci::ByteOut linOut, Sci::ByteOut sciOut,
             std::function<void(uint32_t, size_t)> onHostWrite)
    : flash(kFlashSize, 0xFF),  // erased flash
      ram(kRamSize, 0),
      vimRamMem(vim::kRamSize, 0),
      sys(ctx, oscMHz * 1e6,
          SystemModule::Memories{ram.data(), ram.size(), vimRamMem.data(), vimRamMem.size(), std::move(onHostWrite)}),
      flashWrapper(ctx),
      pcr(ctx),
      esm(ctx),
      vimRam(ctx, vimRamMem.data()),
      vimParity(ctx),
      vim(ctx, vimRam),
      lin(ctx, sys, true, std::move(linOut)),
      sci(ctx, sys, false, std::move(sciOut)) {
  // Overwrites the zero fill, so RAM starts as repeated kRamPoison words.
  for (size_t i = 0; i + 4 <= ram.size(); i += 4) std::memcpy(ram.data() + i, &kRamPoison, 4);
  frames = {&sys, &sys.sys2(), &flashWrapper, &pcr, &esm, &vimRam, &vimParity, &vim, &lin, &sci};
  std::sort(frames.begin(), frames.end(), [](Peripheral* a, Peripheral* b) { return a->base() < b->base(); });
}

}  // namespace rm46::sim
