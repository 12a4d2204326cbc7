#pragma once
// Peripheral central resource (0xFFFFE000): frame protection and clock power-down, as set/clear
// register pairs. The board lets a powered-down frame be accessed but warns once.
#include "peripherals/peripheral.hpp"

namespace rm46::sim {

namespace pcr {
inline constexpr uint32_t kBase = 0xFFFFE000u;
inline constexpr uint32_t PMPROTSET0 = 0x00, PMPROTSET1 = 0x04, PMPROTCLR0 = 0x10, PMPROTCLR1 = 0x14,
                          PPROTSET0 = 0x20, PPROTCLR0 = 0x40, PCSPWRDWNSET0 = 0x60,
                          PCSPWRDWNSET1 = 0x64, PCSPWRDWNCLR0 = 0x70, PCSPWRDWNCLR1 = 0x74,
                          PSPWRDWNSET0 = 0x80, PSPWRDWNCLR0 = 0xA0;
}  // namespace pcr

class Pcr : public Peripheral {
 public:
  explicit Pcr(BoardContext& ctx);
  // Peripheral select PS[n] quadrant q powered (its power-down bit clear).
  bool framePowered(unsigned ps, unsigned quadrant = 0) const;
};

}  // namespace rm46::sim
