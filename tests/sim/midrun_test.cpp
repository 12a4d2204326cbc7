// The brackets as a summary or report asked for during a run shows them: named, numbered by pass
// and matched to their printed lines as the end does for those complete so far, the one being
// timed shown as open, and the end of the run unchanged by the asking. On the benchmark image,
// asked at every cycle-counter reading (on entry to the routine that takes it).
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board/simulator.hpp"

namespace rm46::sim::test {
namespace {

struct Case {
  const char* name;
  const char* image;
  const char* timing;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MidRun : public ::testing::TestWithParam<Case> {};

nlohmann::json withoutLine(nlohmann::json b) {
  b.erase("line");
  return b;
}

TEST_P(MidRun, BracketsSoFarAreNamedAsAtTheEnd) {
  const std::string image = std::string(RM46_FIRMWARE_DIR) + "/" + GetParam().image + ".elf";
  Options o;
  o.timing = GetParam().timing;

  Simulator plain(image, o);
  ASSERT_EQ(plain.run().reason, StopReason::Exit);
  const nlohmann::json end = plain.report()["brackets"];
  const std::string endSummary = plain.summary(true);
  // The firmware times sinf three times (firmware/source/sys_main.cpp): named, pass 3 the last.
  ASSERT_TRUE(std::any_of(end.begin(), end.end(), [](const nlohmann::json& b) {
    return b["function"] == "sinf" && b["pass"] == 3;
  })) << end.dump(1);

  Simulator s(image, o);
  std::vector<nlohmann::json> seen;
  s.onEnter("get_pmu_cycle_count", [&](Simulator& sim) {
    const nlohmann::json now = sim.report()["brackets"];
    EXPECT_EQ(sim.report()["brackets"], now) << "asked twice at reading " << seen.size() + 1;
    const std::string summary = sim.summary(true);
    const bool shownOpen = summary.find(fmt::format("#{} open: first reading ", now.size() + 1)) != std::string::npos;
    EXPECT_EQ(shownOpen, sim.bracketOpen()) << summary;
    EXPECT_EQ(summary.find(fmt::format("cycle-counter brackets: {} and 1 open,", now.size())) != std::string::npos,
              sim.bracketOpen())
        << summary;
    seen.push_back(now);
  });
  ASSERT_EQ(s.run().reason, StopReason::Exit);
  EXPECT_EQ(s.report()["brackets"], end) << "the asking changed the end's brackets";
  EXPECT_EQ(s.summary(true), endSummary);

  // A reading opens a bracket, the next closes it.
  ASSERT_EQ(seen.size(), 2 * end.size());
  for (size_t k = 0; k < seen.size(); ++k) {
    const nlohmann::json& now = seen[k];
    ASSERT_EQ(now.size(), k / 2) << "at reading " << k + 1;
    for (size_t i = 0; i < now.size(); ++i) {
      SCOPED_TRACE(fmt::format("bracket {} at reading {}", i + 1, k + 1));
      EXPECT_EQ(withoutLine(now[i]), withoutLine(end[i]));
      // A count line is printed after its bracket closes, and the line still leaving the
      // transmitter is not yet complete: only the last bracket's may be missing.
      if (i + 1 < now.size() || !now[i]["line"].is_null()) {
        EXPECT_EQ(now[i]["line"], end[i]["line"]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, MidRun,
                         ::testing::Values(Case{"ram_r4f", "rm46_bench", "r4f"},
                                           Case{"flash_simple", "rm46_bench_flash", "simple"}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace rm46::sim::test
