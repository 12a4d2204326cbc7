// Program-flow prediction under the Cortex-R4F model: a loop the loop predictor learns, the limit
// of its count, the 4-entry return stack, and a branch that changes direction. Expected cycles
// follow from the cost table (predicted branch 1, mispredicted direct 8, return stack wrong 9)
// and the issue rules (SUBS then a dependent BNE: one cycle each).
#include <gtest/gtest.h>

#include "snippet.hpp"
#include "timing/r4f/r4f_model.hpp"

namespace rm46::timing::test {
namespace {

uint64_t total(const std::vector<Step>& s) { return s.back().after - s.front().issue; }

struct LoopCase {
  uint32_t iterations;
  uint64_t thirdRun;  // cycles of the third run of the whole loop
};
void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.iterations << " iterations"; }

class LoopPrediction : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopPrediction, ThirdRun) {
  const LoopCase c = GetParam();
  Snippet sn("1: subs r0, r0, #1\n bne 1b", false);
  r4f::R4fModel model;
  auto runs = sn.run(model, {.regs = {{0, c.iterations}}}, 3);
  // The first run starts with untrained counters: its first taken branch is mispredicted.
  EXPECT_GE(total(runs[0]), 2 * c.iterations + 7);
  EXPECT_EQ(total(runs[2]), c.thirdRun);
}

INSTANTIATE_TEST_SUITE_P(
    R4f, LoopPrediction,
    ::testing::Values(LoopCase{10, 20},       // learned after two runs of 10: every branch right
                      LoopCase{40, 80 + 7}),  // over 31 iterations: the exit stays mispredicted
    [](const auto& info) { return "iterations_" + std::to_string(info.param.iterations); });

TEST(R4fReturnStack, FourEntriesOfFiveNestedCalls) {
  Snippet sn(
      "bl f1\n b _stop\n"
      "f1: push {lr}\n bl f2\n r1: pop {pc}\n"
      "f2: push {lr}\n bl f3\n r2: pop {pc}\n"
      "f3: push {lr}\n bl f4\n r3: pop {pc}\n"
      "f4: push {lr}\n bl f5\n r4: pop {pc}\n"
      "f5: r5: bx lr",
      false);
  r4f::R4fModel model;
  auto steps = sn.run(model, {}).back();
  const char* order[] = {"r5", "r4", "r3", "r2", "r1"};
  const uint64_t expected[] = {1, 1, 1, 1, 9};  // the fifth call overwrote the oldest entry
  unsigned k = 0;
  for (const Step& s : steps) {
    if (k < 5 && s.pc == sn.label(order[k])) {
      EXPECT_EQ(s.after - s.issue, expected[k]) << "return at " << order[k];
      ++k;
    }
  }
  EXPECT_EQ(k, 5u);
}

TEST(R4fPredictor, BranchChangingDirectionIsMispredicted) {
  Snippet sn("cmp r0, #0\n b1: beq 1f\n nop\n 1: nop", false);
  r4f::R4fModel model;
  auto branchCost = [&](const std::vector<Step>& s) {
    for (const Step& x : s)
      if (x.pc == sn.label("b1")) return x.after - x.issue;
    ADD_FAILURE() << "branch not executed";
    return uint64_t{0};
  };
  auto trained = sn.run(model, {.regs = {{0, 0}}}, 12);
  EXPECT_EQ(branchCost(trained.back()), 1u);  // taken, predicted taken
  auto flipped = sn.run(model, {.regs = {{0, 1}}}, 1);
  EXPECT_EQ(branchCost(flipped.back()), 8u);  // not taken now: direct misprediction
}

}  // namespace
}  // namespace rm46::timing::test
