// Calls into the image after a stopped run: the call's cycle budget bounds it, time skipped while
// it polls included; a later call has a budget of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/call_runner.hpp"
#include "memory_map.hpp"
#include "util.hpp"

namespace rm46::sim::test {
namespace {

constexpr uint32_t kNop = 0xE320F000u;

// callpoll stopped at `ready`, with a NOP to return to.
struct Stopped {
  std::vector<std::string> warnings;  // the program leaves the SCI's frame powered down in the PCR
  Simulator sim;
  uint32_t back = kRamBase + kRamSize - 4;
  Stopped() : sim(program("callpoll"), collecting(warnings)) {
    sim.onEnter("ready", [](Simulator& s) { s.requestStop("at ready"); });
    RunResult r = sim.run();
    EXPECT_EQ(r.reason, StopReason::Stopped) << r.message;
    sim.write32(back, kNop);
  }
  CallRunner::Result send(uint64_t budget) {
    sim.setReg(14, back);
    return CallRunner(sim).call(*sim.symbol("send"), back, budget);
  }
};

// The budget in quarters of what the call takes.
struct BudgetCase {
  const char* name;
  unsigned quarters;
};

class CallBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(CallBudget, BoundsTheCallTimeSkipIncluded) {
  const uint64_t whole = [] {
    Stopped ref;
    CallRunner::Result r = ref.send(uint64_t(1) << 40);
    EXPECT_TRUE(r.returned) << r.message;
    EXPECT_GT(ref.sim.skippedCycles(), r.cycles / 2) << "the call's waits for the transmitter are skipped";
    return r.cycles;
  }();
  const uint64_t budget = whole * GetParam().quarters / 4;
  Stopped s;
  const uint64_t start = s.sim.cycles();
  CallRunner::Result r = s.send(budget);
  const uint64_t spent = s.sim.cycles() - start;
  if (budget > whole) {
    EXPECT_TRUE(r.returned) << r.message;
    EXPECT_EQ(r.cycles, whole);
  } else {
    EXPECT_FALSE(r.returned);
    EXPECT_NE(r.message.find("cycle budget"), std::string::npos) << r.message;
    EXPECT_GT(s.sim.skippedCycles(), 0u) << "the poll inside the call did not skip";
    // A skip stops at the call's budget; the instruction at the stop may add a few cycles.
    EXPECT_GE(spent, budget);
    EXPECT_LE(spent, budget + 16) << "the call ran past its budget";
  }
  // A later call has a budget of its own: with room for the bytes still on the line and its own
  // it returns.
  CallRunner::Result again = s.send(4 * whole);
  EXPECT_TRUE(again.returned) << again.message;
}

INSTANTIATE_TEST_SUITE_P(Budgets, CallBudget,
                         ::testing::Values(BudgetCase{"InsideTheFirstWait", 1}, BudgetCase{"InsideTheSecondWait", 3},
                                           BudgetCase{"Enough", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rm46::sim::test
