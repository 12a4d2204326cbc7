// The critical-path bound the figures benchmark prints: the longest dependency chain from the
// argument (s0 at entry) to the result, with the model's latencies and no issue limits. Expected
// values are sums of the distances in docs/timing-model.md §3.9 (VMUL/VADD 3, VMLA 6, VLDR 2, a
// store 1).
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "snippet.hpp"
#include "timing/r4f/r4f_model.hpp"

namespace rm46::timing::test {
namespace {

struct PathCase {
  const char* what;
  const char* body;  // the function f, called once
  r4f::R4fModel::Result result;
  uint64_t bound;
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.what; }

const PathCase kCases[] = {
    {"a chain of two multiplies", "vmul.f32 s0, s0, s0\n vmul.f32 s0, s0, s0\n bx lr", r4f::R4fModel::Result::S0, 6},
    // The divide does not depend on the argument, however long it is.
    {"only chains from the argument count", "vdiv.f32 s5, s6, s7\n vadd.f32 s1, s0, s0\n vstr s1, [r0]\n bx lr",
     r4f::R4fModel::Result::Stores, 3 + 1},
    // Through memory: the argument spilled and read back at once (store 1, the BTCM read-modify-
    // write stall 1 of docs/timing-model.md §2.8, load distance 2), then VMLA.
    {"a chain through a spill", "vstr s0, [sp, #-8]\n vldr s2, [sp, #-8]\n vmla.f32 s0, s2, s2\n bx lr",
     r4f::R4fModel::Result::S0, 1 + 1 + 2 + 6},
};

class CriticalPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(CriticalPath, Bound) {
  const PathCase& c = GetParam();
  Snippet sn(std::string("bl f\n b _stop\n f: ") + c.body, false);
  r4f::R4fModel model;
  model.trackCriticalPath(sn.label("f"), c.result);
  sn.run(model, {});
  ASSERT_EQ(model.criticalPaths().size(), 1u);
  const r4f::CriticalPath& p = model.criticalPaths()[0];
  EXPECT_TRUE(p.dependsOnArgument);
  EXPECT_EQ(p.bound, c.bound) << c.what;
}

INSTANTIATE_TEST_SUITE_P(R4f, CriticalPath, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

}  // namespace
}  // namespace rm46::timing::test
