// Injected faults on the benchmark image: each one leads the firmware into its own error path (the
// PLL start-up retry and then its failure handler, the ESM group-3 handler, a transmitter that
// never becomes ready), and the stop names the handler or the register polled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/simulator.hpp"

namespace rm46::e2e {
namespace {

using sim::FaultKind;
using sim::Injection;
using sim::StopReason;

std::string imagePath(const char* file) { return std::string(RM46_FIRMWARE_DIR) + "/" + file; }

struct Outcome {
  sim::RunResult result;
  std::string serial;
};

Outcome runBench(std::vector<Injection> faults, uint64_t maxCycles) {
  sim::Options o;
  o.timing = "simple";
  o.inject = std::move(faults);
  o.maxCycles = maxCycles;
  o.onWarning = [](std::string_view) {};
  sim::Simulator s(imagePath("rm46_bench.elf"), o);
  Outcome out;
  out.result = s.run();
  const std::vector<uint8_t>& b = s.serialBytes();
  out.serial.assign(b.begin(), b.end());
  return out;
}

// What the image prints with no fault, under the same model.
const std::string& normalOutput() {
  static const std::string s = [] {
    Outcome o = runBench({}, 2'000'000'000ull);
    EXPECT_EQ(o.result.exitStatus, sim::kExitOk) << o.result.message;
    return o.serial;
  }();
  return s;
}

enum class Printed { Nothing, PartOfIt, All };

struct FaultCase {
  const char* name;
  std::vector<Injection> faults;
  uint64_t maxCycles;
  int status;
  StopReason reason;
  std::vector<std::string> message;  // each must appear in the stop message
  Printed printed;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// The serial port is set up in main, after the start-up: faults that stop the start-up leave
// nothing printed. The PLL lock is checked once, in the start-up: a PLL failing later is not seen.
const FaultCase kCases[] = {
    {"pll_no_lock", {{FaultKind::PllNoLock, 0}}, 2'000'000'000ull, sim::kExitHang, StopReason::SelfLoop,
     {"<handlePLLLockFail>", "SYS1 CSVSTAT"}, Printed::Nothing},
    {"osc_fail", {{FaultKind::OscFail, 0}}, 2'000'000'000ull, sim::kExitHang, StopReason::SelfLoop,
     {"<handlePLLLockFail>"}, Printed::Nothing},
    {"esm_group3", {{FaultKind::EsmGroup3, 0}}, 2'000'000'000ull, sim::kExitHang, StopReason::SelfLoop,
     {"<esmGroup3Error>"}, Printed::Nothing},
    {"sci_stuck", {{FaultKind::SciStuck, 0}}, 2'000'000'000ull, sim::kExitStall, StopReason::Stall,
     {"<sciSendByte>", "polling SCI/LIN FLR (0xfff7e41c)", "injected fault: sci-stuck (from cycle 0)"},
     Printed::Nothing},
    {"sci_stuck_while_printing", {{FaultKind::SciStuck, 30'000'000}}, 2'000'000'000ull, sim::kExitStall,
     StopReason::Stall, {"<sciSendByte>", "polling SCI/LIN FLR", "sci-stuck (from cycle 30000000)"}, Printed::PartOfIt},
    {"pll_no_lock_after_the_check", {{FaultKind::PllNoLock, 10'000'000}}, 2'000'000'000ull, sim::kExitOk,
     StopReason::Exit, {"program ended"}, Printed::All},
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, ReachTheFirmwaresOwnPath) {
  const FaultCase& c = GetParam();
  Outcome o = runBench(c.faults, c.maxCycles);
  EXPECT_EQ(o.result.exitStatus, c.status) << o.result.message;
  EXPECT_EQ(o.result.reason, c.reason) << o.result.message;
  for (const std::string& m : c.message) EXPECT_NE(o.result.message.find(m), std::string::npos) << o.result.message;
  if (c.reason == StopReason::Stall) {  // named at once (a poll's turns), not when the budget is spent
    EXPECT_LT(o.result.cycles, c.faults.front().atCycle + 1'000'000) << o.result.message;
  }
  const std::string& all = normalOutput();
  ASSERT_FALSE(all.empty());
  switch (c.printed) {
    case Printed::Nothing: EXPECT_EQ(o.serial, ""); break;
    case Printed::PartOfIt:
      EXPECT_FALSE(o.serial.empty());
      EXPECT_LT(o.serial.size(), all.size());
      EXPECT_EQ(o.serial, all.substr(0, o.serial.size()));
      break;
    case Printed::All: EXPECT_EQ(o.serial, all); break;
  }
}

INSTANTIATE_TEST_SUITE_P(Injected, Faults, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The start-up restarts a PLL that does not lock: five attempts of 0x10000 polls of CSVSTAT
// (firmware/source/system.cpp), each poll at least a load, a test and a branch.
TEST(FaultPaths, PllStartIsRetriedBeforeTheFailureHandler) {
  Outcome o = runBench({{FaultKind::PllNoLock, 0}}, 2'000'000'000ull);
  ASSERT_EQ(o.result.reason, StopReason::SelfLoop) << o.result.message;
  EXPECT_GE(o.result.instructions, 5ull * 0x10000 * 3);
}

TEST(FaultPaths, InjectionNamesAndStartCycles) {
  Injection a = sim::parseInjection("esm-group3");
  EXPECT_EQ(a.kind, FaultKind::EsmGroup3);
  EXPECT_EQ(a.atCycle, 0u);
  Injection b = sim::parseInjection("sci-stuck@100000");
  EXPECT_EQ(b.kind, FaultKind::SciStuck);
  EXPECT_EQ(b.atCycle, 100000u);
  for (const char* bad : {"pll-lock", "sci-stuck@", "sci-stuck@1.5", "osc-fail@-1", "osc-fail@12x", ""})
    EXPECT_THROW(sim::parseInjection(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace rm46::e2e
