// Board level: clock tree from the PLL settings, hardware RAM initialisation, the time skip while
// polling, memory access through the API, and the JSON report.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board/models.hpp"
#include "memory_map.hpp"

#include "util.hpp"

namespace rm46::sim::test {
namespace {

struct ClockCase {
  double oscMHz;
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << "OSCIN " << c.oscMHz << " MHz"; }

class Clocking : public ::testing::TestWithParam<ClockCase> {};

TEST_P(Clocking, Pll1TimesThirteenPointSevenFiveAndVclkHalf) {
  std::vector<std::string> warnings;
  Options o = collecting(warnings);
  o.oscMHz = GetParam().oscMHz;
  Simulator s(program("clocks"), o);
  Clocks atReset{};
  s.onEnter("wait_lock", [&](Simulator& sim) { atReset = sim.clocks(); });
  RunResult r = s.run();
  ASSERT_EQ(r.reason, StopReason::Exit) << r.message;
  double osc = GetParam().oscMHz * 1e6;
  EXPECT_DOUBLE_EQ(atReset.gclkHz, osc);
  EXPECT_DOUBLE_EQ(atReset.vclkHz, osc / 2);
  Clocks c = s.clocks();
  EXPECT_DOUBLE_EQ(c.oscHz, osc);
  EXPECT_DOUBLE_EQ(c.gclkHz, osc * 165 / 6 / 2);  // NF 165, NR 6, OD 2, R 1
  EXPECT_DOUBLE_EQ(c.hclkHz, c.gclkHz);
  EXPECT_DOUBLE_EQ(c.vclkHz, c.gclkHz / 2);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

INSTANTIATE_TEST_SUITE_P(Oscillators, Clocking, ::testing::Values(ClockCase{16.0}, ClockCase{10.0}),
                         [](const auto& info) { return fmt::format("osc_{}MHz", info.param.oscMHz); });

TEST(Board, HardwareRamInitialisationZeroesThePoison) {
  Simulator s(program("clocks"), simple());
  bool before = false, after = false;
  s.onEnter("ram_init", [&](Simulator& sim) {
    before = sim.read32(kRamBase) == kRamPoison && sim.read32(kRamBase + kRamSize - 4) == kRamPoison;
  });
  s.onEnter("ram_done", [&](Simulator& sim) {
    std::vector<uint8_t> all = sim.read(kRamBase, kRamSize);
    after = std::all_of(all.begin(), all.end(), [](uint8_t b) { return b == 0; });
  });
  s.run();
  EXPECT_TRUE(before);
  EXPECT_TRUE(after);
}

TEST(Board, TimeSkipKeepsCyclesAndBytes) {
  RunResult r[2];
  std::string text[2];
  uint64_t instr[2];
  for (int skip = 0; skip < 2; ++skip) {
    Options o = simple();
    o.timeSkip = skip;
    Simulator s(program("hello"), o);
    r[skip] = s.run();
    text[skip] = s.serialText();
    instr[skip] = s.instructions();
  }
  EXPECT_EQ(r[0].reason, StopReason::Exit);
  EXPECT_EQ(r[1].reason, StopReason::Exit);
  EXPECT_EQ(text[0], "Hello, board\n\r");
  EXPECT_EQ(text[1], text[0]);
  // 14 characters of 11 bits at 16 x 716 VCLK cycles a bit, VCLK = GCLK / 2: the run lasts
  // as long as the line is busy, plus the few instructions before the first character.
  uint64_t line = 14ull * 11 * 16 * 716 * 2;
  EXPECT_GE(r[1].cycles, line);
  EXPECT_LT(r[1].cycles, line + 10000);
  EXPECT_LE(std::max(r[0].cycles, r[1].cycles) - std::min(r[0].cycles, r[1].cycles), 64u);
  EXPECT_LT(instr[1] * 20, instr[0]) << "skipping leaves most polls unexecuted";
}

TEST(Board, MemoryAccessThroughTheApi) {
  Simulator s(program("hello"), simple());
  s.fill32(0x08000000, 16, 0x01020304);
  EXPECT_EQ(s.read32(0x0800000C), 0x01020304u);
  s.write32(0x08000004, 0xCAFEF00D);
  EXPECT_EQ(s.read(0x08000004, 4), (std::vector<uint8_t>{0x0D, 0xF0, 0xFE, 0xCA}));
  EXPECT_THROW(s.read32(0x20000000), std::out_of_range);
  EXPECT_THROW(s.read(0x0802FFFE, 4), std::out_of_range);
  EXPECT_EQ(s.symbolize(*s.symbol("C$$EXIT") + 4), fmt::format("0x{:08x} <C$$EXIT+0x4>", *s.symbol("C$$EXIT") + 4));
}

// The report's figures against what the program does, not against the getters it is built from:
// brackets.s takes three brackets whose simple-model counts follow from its code (see pmu_test.cpp).
TEST(Board, ReportCarriesTheRun) {
  Simulator s(program("brackets"), simple());
  s.run();
  nlohmann::json j = s.report();
  EXPECT_EQ(j["image"], program("brackets"));
  EXPECT_EQ(j["timing_model"], "simple");
  EXPECT_EQ(j["stop"]["reason"], "exit");
  EXPECT_EQ(j["stop"]["exit_status"], 0);
  EXPECT_NE(j["stop"]["symbol"].get<std::string>().find("<C$$EXIT"), std::string::npos) << j["stop"];
  ASSERT_EQ(j["brackets"].size(), 3u);
  EXPECT_EQ(j["brackets"][0]["cycles"], 3);
  EXPECT_EQ(j["brackets"][0]["flash_touched"], false);
  EXPECT_EQ(j["brackets"][1]["cycles"], 2 * (1 + 15));  // two flash fetches at RWAIT 15
  EXPECT_EQ(j["brackets"][1]["flash_touched"], true);
  EXPECT_EQ(j["brackets"][1]["first_flash_access"], "fetch");
  EXPECT_EQ(j["brackets"][1]["first_symbol"], fmt::format("0x{:08x} <flash_bracket>", *s.symbol("flash_bracket")));
  EXPECT_EQ(j["brackets"][2]["first_flash_access"], "data");
  EXPECT_EQ(j["serial"]["bytes"], 0);
  EXPECT_TRUE(j["serial"]["settings"].is_null());
  EXPECT_DOUBLE_EQ(j["clocks"]["gclk_hz"].get<double>(), 16e6);
}

// Bad input to the board: an image that is not there (the command line's status 2), an
// unknown timing model.
TEST(Board, CliExitsWithStatus2OnAMissingImage) {
  std::string cmd = std::string(RM46SIM_CLI) + " /nonexistent/image.elf -q 2>/dev/null";
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2);
  EXPECT_THROW(Simulator("/nonexistent/image.elf"), LoadError);
}

TEST(Board, UnknownTimingModelIsRefused) {
  Options o;
  o.timing = "no-such-model";
  EXPECT_THROW(Simulator(program("hello"), o), std::invalid_argument);
  EXPECT_EQ(findTimingModel("no-such-model"), nullptr);
  try {
    Simulator s(program("hello"), o);
  } catch (const std::invalid_argument& e) {
    for (const TimingModelInfo& m : timingModels())
      EXPECT_NE(std::string(e.what()).find(m.name), std::string::npos) << e.what() << ": does not name " << m.name;
  }
}

// Every model of the table runs under the hook made for it and answers to its name.
TEST(Board, EachRegisteredTimingModelRuns) {
  ASSERT_GE(timingModels().size(), 2u);
  for (const TimingModelInfo& m : timingModels()) {
    Options o;
    o.timing = std::string(m.name);
    Simulator s(program("hello"), o);
    EXPECT_EQ(s.run().reason, StopReason::Exit) << m.name;
    EXPECT_EQ(s.timing().name(), m.name);
    EXPECT_EQ(findTimingModel(m.name), &m);
    EXPECT_NE(timingModelChoices().find(m.summary), std::string::npos);
  }
}

}  // namespace
}  // namespace rm46::sim::test
