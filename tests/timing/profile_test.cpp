// The profile of a whole run of the benchmark image under the r4f model: calls per function as the
// benchmark driver makes them (three passes; each times its routines once and reads the counter
// twice per line), and the cycle bookkeeping adding up.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "board/simulator.hpp"
#include "report/profile.hpp"

namespace rm46::timing::test {
namespace {

struct ProfiledRun {
  std::unique_ptr<sim::Simulator> sim;
  std::unique_ptr<report::Profile> profile;
  std::map<std::string, const report::Profile::Function*> byName;
};

const ProfiledRun& run() {
  static ProfiledRun r = [] {
    ProfiledRun p;
    sim::Options o;
    o.timing = "r4f";
    p.sim = std::make_unique<sim::Simulator>(std::string(RM46_FIRMWARE_DIR) + "/rm46_bench.elf", o);
    p.profile = std::make_unique<report::Profile>(*p.sim);
    p.sim->run();
    p.profile->finish();
    for (const auto& f : p.profile->functions()) p.byName[f.name] = &f;
    return p;
  }();
  return r;
}

const report::Profile::Function& fn(const std::string& name) {
  auto it = run().byName.find(name);
  if (it == run().byName.end()) throw std::runtime_error("no function " + name + " in the profile");
  return *it->second;
}

TEST(R4fProfile, CallsAsTheDriverMakesThem) {
  const struct {
    const char* name;
    uint64_t calls;
  } kCalls[] = {
      {"main", 1},        {"timing_tests", 3}, {"get_pmu_cycle_count", 36}, {"sinf", 3},
      {"cosf", 3},        {"arm_sin_f32", 3},  {"arm_cos_f32", 3},          {"arm_sin_cos_f32", 3},
  };
  for (const auto& c : kCalls) EXPECT_EQ(fn(c.name).calls, c.calls) << c.name;
}

TEST(R4fProfile, CyclesAddUp) {
  const report::Profile& p = *run().profile;
  uint64_t exclusive = 0, stalls = 0;
  for (const auto& f : p.functions()) {
    exclusive += f.exclusive;
    uint64_t s = 0;
    for (unsigned c = 1; c < kStallCauses; ++c) s += f.stall[c];
    EXPECT_LE(s, f.exclusive) << f.name;
    EXPECT_LE(f.exclusive, f.inclusive + 1) << f.name;  // the root may end before its last instruction
    stalls += s;
  }
  EXPECT_EQ(exclusive, p.cycles());
  uint64_t total = 0;
  for (unsigned c = 1; c < kStallCauses; ++c) total += p.stalls()[c];
  EXPECT_EQ(stalls, total);
  EXPECT_LE(p.cycles(), run().sim->cycles());  // the rest passed while the serial poll was skipped

  // A caller's inclusive cycles hold its callees'.
  uint64_t callees = 0;
  for (const char* c : {"get_pmu_cycle_count", "sinf", "cosf", "arm_sin_f32", "arm_cos_f32", "arm_sin_cos_f32"})
    callees += fn(c).inclusive;
  EXPECT_GE(fn("timing_tests").inclusive, callees);
  EXPECT_GE(fn("main").inclusive, fn("timing_tests").inclusive);
}

}  // namespace
}  // namespace rm46::timing::test
