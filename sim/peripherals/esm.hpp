#pragma once
// Error signalling module (0xFFFFF500). No error ever occurs on the board: every status reads 0,
// the ERROR pin is high.
#include "peripherals/peripheral.hpp"

namespace rm46::sim {

namespace esm {
inline constexpr uint32_t kBase = 0xFFFFF500u;
inline constexpr uint32_t EEPAPR1 = 0x00, DEPAPR1 = 0x04, IESR1 = 0x08, IECR1 = 0x0C, ILSR1 = 0x10,
                          ILCR1 = 0x14, SR1 = 0x18, SR2 = 0x1C, SR3 = 0x20, EPSR = 0x24,
                          IOFFHR = 0x28, IOFFLR = 0x2C, LTCR = 0x30, LTCPR = 0x34, EKR = 0x38,
                          SSR2 = 0x3C, IEPSR4 = 0x40, IEPCR4 = 0x44, IESR4 = 0x48, IECR4 = 0x4C,
                          ILSR4 = 0x50, ILCR4 = 0x54, SR4 = 0x58;
}  // namespace esm

class Esm : public Peripheral {
 public:
  explicit Esm(BoardContext& ctx);
};

}  // namespace rm46::sim
