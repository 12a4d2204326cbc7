#pragma once
// Vectored interrupt manager: control registers (0xFFFFFE00), parity registers (0xFFFFFDEC) and
// the vector-table RAM (0xFFF82000, 128 words). No request is ever pending on the board, so
// IRQVECREG/FIQVECREG read the phantom vector (RAM word 0).
#include "peripherals/peripheral.hpp"

namespace rm46::sim {

namespace vim {
inline constexpr uint32_t kBase = 0xFFFFFE00u;
inline constexpr uint32_t kParityBase = 0xFFFFFDECu;
inline constexpr uint32_t kRamBase = 0xFFF82000u;
inline constexpr uint32_t kRamSize = 128 * 4;
inline constexpr uint32_t IRQINDEX = 0x00, FIQINDEX = 0x04, FIRQPR0 = 0x10, INTREQ0 = 0x20,
                          REQENASET0 = 0x30, REQENACLR0 = 0x40, WAKEENASET0 = 0x50,
                          WAKEENACLR0 = 0x60, IRQVECREG = 0x70, FIQVECREG = 0x74, CAPEVT = 0x78,
                          CHANCTRL0 = 0x80;
// parity frame offsets (from kParityBase)
inline constexpr uint32_t PARFLG = 0x0, PARCTL = 0x4, ADDERR = 0x8, FBPARERR = 0xC;
}  // namespace vim

// Memory, not registers: every word is an entry, any access width.
class VimRam : public Peripheral {
 public:
  VimRam(BoardContext& ctx, uint8_t* mem);
  bool read(uint32_t off, uint32_t& value) override;
  bool write(uint32_t off, uint32_t value, unsigned lanes) override;
  void reset() override {}
  uint32_t word(unsigned i) const;

 private:
  uint8_t* mem_;
};

class VimParity : public Peripheral {
 public:
  explicit VimParity(BoardContext& ctx);
};

class Vim : public Peripheral {
 public:
  Vim(BoardContext& ctx, const VimRam& ram);

 protected:
  uint32_t onRead(const RegDef& r, uint32_t stored) override;

 private:
  const VimRam& ram_;
};

}  // namespace rm46::sim
