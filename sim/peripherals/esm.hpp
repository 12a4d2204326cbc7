#pragma once
// Error signalling module (0xFFFFF500). No error occurs on the board unless one is injected: every
// status reads 0 and the ERROR pin is high.
#include <algorithm>

#include "peripherals/peripheral.hpp"

namespace rm46::sim {

namespace esm {
inline constexpr uint32_t kBase = 0xFFFFF500u;
inline constexpr uint32_t EEPAPR1 = 0x00, DEPAPR1 = 0x04, IESR1 = 0x08, IECR1 = 0x0C, ILSR1 = 0x10,
                          ILCR1 = 0x14, SR1 = 0x18, SR2 = 0x1C, SR3 = 0x20, EPSR = 0x24,
                          IOFFHR = 0x28, IOFFLR = 0x2C, LTCR = 0x30, LTCPR = 0x34, EKR = 0x38,
                          SSR2 = 0x3C, IEPSR4 = 0x40, IEPCR4 = 0x44, IESR4 = 0x48, IECR4 = 0x4C,
                          ILSR4 = 0x50, ILCR4 = 0x54, SR4 = 0x58;
// The group-3 channel an injected error uses (the channel map is not at hand; see esm.cpp).
inline constexpr unsigned kInjectedGroup3Channel = 1;
}  // namespace esm

class Esm : public Peripheral {
 public:
  explicit Esm(BoardContext& ctx);
  void reset() override;
  // Injected fault: from cycle `at` on, a group-3 error is pending (at 0: present at reset).
  void injectGroup3(uint64_t at) { group3At_ = std::min(group3At_, at); }

 protected:
  void beforeAccess() override;

 private:
  uint64_t group3At_ = kNever;
  bool group3Raised_ = false;
};

}  // namespace rm46::sim
