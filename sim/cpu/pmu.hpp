#pragma once
// The Cortex-R4 performance monitor as CP15 c9 registers, counting from the timing model's cycle
// clock. State is brought up to date lazily, at every access, from the cycle of that access; since
// nothing else observes the counters (no overflow interrupt is taken), this is exact.
#include <cstdint>

namespace rm46::sim {

namespace pmu {
// (CRm, opc2) of c9 registers, opc1 = 0
inline constexpr uint8_t kPmcr = 0xC0, kPmcntenset = 0xC1, kPmcntenclr = 0xC2, kPmovsr = 0xC3,
                         kPmswinc = 0xC4, kPmselr = 0xC5, kPmccntr = 0xD0, kPmxevtyper = 0xD1,
                         kPmxevcntr = 0xD2, kPmuserenr = 0xE0, kPmintenset = 0xE1, kPmintenclr = 0xE2;
inline constexpr uint32_t kPmcrE = 1u << 0, kPmcrP = 1u << 1, kPmcrC = 1u << 2, kPmcrD = 1u << 3,
                          kPmcrX = 1u << 4, kPmcrDP = 1u << 5;
inline constexpr uint32_t kPmcrId = 0x41141800u;  // Arm, Cortex-R4, 3 event counters
inline constexpr unsigned kEventCounters = 3;
inline constexpr uint32_t kCycleBit = 1u << 31;
inline constexpr uint32_t kEventCycles = 0x11, kEventSwInc = 0x00;
inline constexpr unsigned kDivider = 64;
inline uint8_t key(uint8_t crm, uint8_t opc2) { return uint8_t((crm << 4) | opc2); }
const char* name(uint8_t key);  // nullptr if not a PMU register
}  // namespace pmu

class Pmu {
 public:
  // false: no such register (the access is then an undefined instruction on the core).
  bool read(uint8_t key, uint64_t now, uint32_t& value);
  bool write(uint8_t key, uint64_t now, uint32_t value);
  void reset();
  bool userAccess() const { return userenr_ & 1; }
  // Event counter i (< kEventCounters) whatever PMSELR selects.
  uint32_t eventType(unsigned i) const { return evtype_[i]; }
  uint32_t eventCount(unsigned i, uint64_t now);

 private:
  void sync(uint64_t now);
  uint32_t pmcr_ = 0;  // E, D, X, DP
  uint32_t cntens_ = 0, ovs_ = 0, sel_ = 0, userenr_ = 0, intens_ = 0;
  uint32_t evtype_[pmu::kEventCounters] = {};
  uint64_t ccnt_ = 0, evcnt_[pmu::kEventCounters] = {};
  uint64_t syncedAt_ = 0;
  uint32_t residue_ = 0;  // cycles towards the next count with PMCR.D
};

}  // namespace rm46::sim
