/*
 * Models the performance monitor's counters without a step for every cycle. sync() adds the time
 * since the previous call, and read(), write() and eventCount() run it before they touch a
 * register, so counts are current at now. Successive calls must not pass a smaller now: the
 * unsigned difference would wrap to a huge step.
 */
#include "cpu/pmu.hpp"

namespace rm46::sim {

namespace pmu {
// Cp15::pmuAccess() takes nullptr to mean that the key is no PMU register, so the keys here must
// stay the same as those read() and write() handle.
const char* name(uint8_t k) {
  switch (k) {
    case kPmcr: return "PMCR";
    case kPmcntenset: return "PMCNTENSET";
    case kPmcntenclr: return "PMCNTENCLR";
    case kPmovsr: return "PMOVSR";
    case kPmswinc: return "PMSWINC";
    case kPmselr: return "PMSELR";
    case kPmccntr: return "PMCCNTR";
    case kPmxevtyper: return "PMXEVTYPER";
    case kPmxevcntr: return "PMXEVCNTR";
    case kPmuserenr: return "PMUSERENR";
    case kPmintenset: return "PMINTENSET";
    case kPmintenclr: return "PMINTENCLR";
    default: return nullptr;
  }
}
}  // namespace pmu

using namespace pmu;

void Pmu::reset() { *this = Pmu(); }

void Pmu::sync(uint64_t now) {
  uint64_t delta = now - syncedAt_;
  // Moves on even while counting is off, or the time spent disabled would be added once counting
  // is enabled.
  syncedAt_ = now;
  if (!(pmcr_ & kPmcrE) || delta == 0) return;
  if (cntens_ & kCycleBit) {
    uint64_t inc = delta;
    if (pmcr_ & kPmcrD) {
      // Carries the remainder over, so many short syncs count the same as one long one. With a
      // divider of 64, residue 60 and delta 10 give inc 1 and residue 6.
      uint64_t total = residue_ + delta;
      inc = total / kDivider;
      residue_ = uint32_t(total % kDivider);
    }
    ccnt_ += inc;
    // The counter stays below 2^32 between calls, so a bit above 31 means it wrapped: 0xFFFFFFF0 +
    // 0x20 sets the flag and leaves 0x10.
    if (ccnt_ >> 32) ovs_ |= kCycleBit;
    ccnt_ &= 0xFFFFFFFFu;
  }
  for (unsigned i = 0; i < kEventCounters; ++i) {
    if (!((cntens_ >> i) & 1) || evtype_[i] != kEventCycles) continue;
    evcnt_[i] += delta;
    if (evcnt_[i] >> 32) ovs_ |= 1u << i;
    evcnt_[i] &= 0xFFFFFFFFu;
  }
}

bool Pmu::read(uint8_t k, uint64_t now, uint32_t& v) {
  sync(now);
  switch (k) {
    case kPmcr: v = kPmcrId | pmcr_; return true;  // P and C read as 0
    case kPmcntenset: case kPmcntenclr: v = cntens_; return true;
    case kPmovsr: v = ovs_; return true;
    case kPmselr: v = sel_; return true;
    case kPmccntr: v = uint32_t(ccnt_); return true;
    case kPmxevtyper: v = sel_ < kEventCounters ? evtype_[sel_] : 0; return true;
    case kPmxevcntr: v = sel_ < kEventCounters ? uint32_t(evcnt_[sel_]) : 0; return true;
    case kPmuserenr: v = userenr_; return true;
    case kPmintenset: case kPmintenclr: v = intens_; return true;
    case kPmswinc: v = 0; return true;  // write-only
    default: return false;
  }
}

uint32_t Pmu::eventCount(unsigned i, uint64_t now) {
  sync(now);
  return uint32_t(evcnt_[i]);
}

bool Pmu::write(uint8_t k, uint64_t now, uint32_t v) {
  // Time up to now is counted under the old settings before the write changes them; a write that
  // clears E still keeps the cycles before it.
  sync(now);
  constexpr uint32_t kCounterBits = kCycleBit | ((1u << kEventCounters) - 1);
  switch (k) {
    case kPmcr:
      // P and C are left out because they act once, below, and are not stored.
      pmcr_ = v & (kPmcrE | kPmcrD | kPmcrX | kPmcrDP);
      if (v & kPmcrP)
        for (uint64_t& c : evcnt_) c = 0;
      if (v & kPmcrC) {
        ccnt_ = 0;
        residue_ = 0;
      }
      return true;
    case kPmcntenset: cntens_ |= v & kCounterBits; return true;
    case kPmcntenclr: cntens_ &= ~v; return true;
    case kPmovsr: ovs_ &= ~v; return true;
    case kPmswinc:
      for (unsigned i = 0; i < kEventCounters; ++i)
        if (((v >> i) & 1) && (pmcr_ & kPmcrE) && ((cntens_ >> i) & 1) && evtype_[i] == kEventSwInc) {
          if (++evcnt_[i] >> 32) ovs_ |= 1u << i;
          evcnt_[i] &= 0xFFFFFFFFu;
        }
      return true;
    // The selection can exceed the counters that exist; PMXEVTYPER and PMXEVCNTR then read 0 and
    // ignore writes.
    case kPmselr: sel_ = v & 0x1F; return true;
    case kPmccntr: ccnt_ = v; return true;
    case kPmxevtyper: if (sel_ < kEventCounters) evtype_[sel_] = v & 0xFF; return true;
    case kPmxevcntr: if (sel_ < kEventCounters) evcnt_[sel_] = v; return true;
    case kPmuserenr: userenr_ = v & 1; return true;
    case kPmintenset: intens_ |= v & kCounterBits; return true;
    case kPmintenclr: intens_ &= ~v; return true;
    default: return false;
  }
}

}  // namespace rm46::sim
