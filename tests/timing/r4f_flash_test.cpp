// Flash wait states under the Cortex-R4F model: the same code from RAM and from flash, with
// several FRDCNTL settings. A random flash read takes 1 + RWAIT (+1 with the address set-up wait
// state) cycles against 1 for zero-wait memory; straight-line fetch reads one 64-bit line after the
// other, or overlaps them in pipeline mode. Expected values are computed from those rules here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "snippet.hpp"
#include "timing/r4f/r4f_model.hpp"

namespace rm46::timing::test {
namespace {

struct Flash {
  uint32_t frdcntl;
  unsigned access() const { return 1 + ((frdcntl >> 8) & 0xF) + ((frdcntl >> 4) & 1); }
  unsigned sequential() const { return (frdcntl & 1) ? 1 : access(); }
};
void PrintTo(const Flash& f, std::ostream* os) { *os << "FRDCNTL 0x" << std::hex << f.frdcntl; }

const Flash kSettings[] = {{0x000}, {0x100}, {0x300}, {0x311}};

std::string movs(unsigned n) {  // MOV then MOV never pairs: one instruction per cycle
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += "mov r" + std::to_string(i % 8) + ", #" + std::to_string(i) + "\n";
  return s;
}

uint64_t clockAtEnd(const std::string& src, uint32_t base, const Flash* f, Setup setup = {}) {
  Snippet sn(src, false, base);
  r4f::R4fModel model;
  if (f) model.setFlashReadControl(f->frdcntl);
  return sn.run(model, setup).back().back().after;
}

class FlashSetting : public ::testing::TestWithParam<Flash> {};

TEST_P(FlashSetting, StraightLineFetch) {
  const Flash f = GetParam();
  constexpr unsigned n = 16;
  // Instruction i (ARM, 8-byte aligned start) sits in line i/2, which arrives at
  // (access - 1) + (i/2) * sequential; issue is at most one per cycle.
  int64_t t = -1;
  for (unsigned i = 0; i < n; ++i)
    t = std::max<int64_t>(t + 1, (f.access() - 1) + (i / 2) * f.sequential());
  EXPECT_EQ(clockAtEnd(movs(n), kCodeFlash, &f), static_cast<uint64_t>(t + 1));
  EXPECT_EQ(clockAtEnd(movs(n), kCodeRam, &f), n);  // RAM fetch has no wait states
}

TEST_P(FlashSetting, LoopRefetchesAfterEveryTakenBranch) {
  const Flash f = GetParam();
  constexpr uint32_t n = 10;
  auto third = [&](uint32_t base) {
    Snippet sn("1: subs r0, r0, #1\n bne 1b", false, base);
    r4f::R4fModel model;
    model.setFlashReadControl(f.frdcntl);
    auto s = sn.run(model, {.regs = {{0, n}}}, 3).back();  // predictor trained: 2 cycles a turn
    return s.back().after - s.front().before;
  };
  // Entering the loop and each of its nine taken branches start a random flash read.
  EXPECT_EQ(third(kCodeFlash), third(kCodeRam) + n * (f.access() - 1));
}

TEST_P(FlashSetting, DataLoadFromFlash) {
  const Flash f = GetParam();
  const char* src = "ldr r1, [r2]\n add r3, r1, r1";
  uint64_t fromRam = clockAtEnd(src, kCodeRam, &f);
  uint64_t fromFlash = clockAtEnd(src, kCodeRam, &f, {.regs = {{2, 0x200}}});
  EXPECT_EQ(fromFlash, fromRam + (f.access() - 1));
}

INSTANTIATE_TEST_SUITE_P(R4f, FlashSetting, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return "frdcntl_" + std::to_string(info.param.frdcntl); });

}  // namespace
}  // namespace rm46::timing::test
