#pragma once
// The simple timing model: every instruction costs one cycle, plus the flash read wait states
// (FRDCNTL.RWAIT) once for its fetch when it lies in flash and once for every data access it makes
// to flash. RAM and peripheral accesses add nothing. Exception entry costs the one cycle of the
// instruction that caused it. Defined here, final, so that the simulator's per-instruction hook can
// call it without virtual calls.
#include "memory_map.hpp"
#include "timing/model.hpp"

namespace rm46::timing {

class SimpleModel final : public TimingModel {
 public:
  std::string_view name() const override { return "simple"; }

  void begin(const Fetch& f, const CpuView&) override {
    pending_ = 1;
    stall_ = 0;
    if (classify(f.pc) == MemKind::Flash) stall_ += rwait_;
  }

  void end(const MemAccess* acc, unsigned n, uint32_t) override {
    for (unsigned i = 0; i < n; ++i)
      if (classify(acc[i].addr) == MemKind::Flash) stall_ += rwait_;
    commit();
  }

  void exception(uint32_t) override {
    commit();
    last_.cause = StallCause::Exception;
  }

  // Whether data reads change the count now: only reads from flash cost, and only with wait
  // states. Writes never do: a store into flash aborts before it completes.
  bool readsCost() const { return rwait_ != 0; }
  unsigned waitStates() const { return rwait_; }

  uint64_t now() const override { return clock_; }
  void advance(uint64_t cycles) override { clock_ += cycles; }
  void setFlashWaitStates(unsigned rwait) override { rwait_ = rwait; }
  const InstrTiming& last() const override { return last_; }
  std::unique_ptr<TimingModel> saveState() const override { return std::make_unique<SimpleModel>(*this); }
  void restoreState(const TimingModel& saved) override { *this = static_cast<const SimpleModel&>(saved); }

 private:
  void commit() {
    last_.issue = clock_;
    last_.cycles = pending_ + stall_;
    last_.stall = stall_;
    last_.cause = stall_ ? StallCause::FlashWait : StallCause::None;
    last_.reg = kNoReg;
    last_.dual = false;
    clock_ += pending_ + stall_;
  }

  uint64_t clock_ = 0;
  uint32_t pending_ = 0, stall_ = 0;
  unsigned rwait_ = 0;
  InstrTiming last_;
};

}  // namespace rm46::timing
