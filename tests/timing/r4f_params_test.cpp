// Parameters at run time: the names and ranges a parameters file is checked against, and a model
// built from overrides timing by them while the defaults time as the constants did.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "snippet.hpp"
#include "timing/r4f/params.hpp"
#include "timing/r4f/r4f_model.hpp"

namespace rm46::timing::test {
namespace {

using r4f::Overrides;

// `what` also becomes the test's name, so it has to stay unique among the cases once its
// characters are cleaned.
struct Refused {
  const char* what;
  Overrides overrides;
  const char* message;  // a fragment the error must hold
};

class ParamsRefused : public ::testing::TestWithParam<Refused> {};

// withOverrides must throw std::invalid_argument; an exception of another type escapes the catch
// and fails the test. The text is searched for a fragment, so wording around the name and range
// may change freely.
TEST_P(ParamsRefused, NamesTheParameterAndTheRange) {
  try {
    r4f::withOverrides(GetParam().overrides);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// The bounds are probed one step outside: 33 against a top of 32, 0 against a bottom of 1, -4
// against -3. The history size 96 is refused for its form, since 96 = 64 + 32 has two bits set.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamsRefused,
    ::testing::Values(Refused{"unknown", {{"kNoSuchFigure", 1}}, "unknown timing parameter 'kNoSuchFigure'"},
                      Refused{"unknown class", {{"kFpTiming.Vfoo.issue", 1}}, "'kFpTiming.Vfoo.issue'"},
                      Refused{"unknown column", {{"kFpTiming.Cvt.latency", 1}}, "'kFpTiming.Cvt.latency'"},
                      Refused{"too large", {{"kDirectMispredict", 33}}, "kDirectMispredict = 33 is out of range [1, 32]"},
                      Refused{"too small", {{"kLoadLatency", 0}}, "kLoadLatency = 0 is out of range [1, 16]"},
                      Refused{"negative adjustment", {{"kAdjLate", -4}}, "kAdjLate = -4 is out of range [-3, 0]"},
                      Refused{"FP distance", {{"kFpTiming.AddMul.toEarly", 0}}, "[1, 200]"},
                      Refused{"history size", {{"kHistoryEntries", 96}}, "kHistoryEntries = 96 is not a power of 2"},
                      Refused{"fetch ring", {{"kPfuFetchBuffers", 4}, {"kIssueQueueInstrs", 10}}, "[1, 8]"}),
    [](const auto& i) {
      // GoogleTest takes letters, digits and underscores in a parameterised test's name, so "too
      // large" becomes "too_large". The cast to unsigned char matters because isalnum is undefined
      // for negative values.
      std::string n = i.param.what;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

TEST(Params, TableDefaultsAreTheModelsAndEveryNameReadsBack) {
  const r4f::Params d;
  // An empty or shortened table would let the loops below pass without checking much. The FP
  // classes alone give 14 * 5 = 70 names, so exceeding 100 needs the scalars too.
  ASSERT_GT(r4f::paramTable().size(), 100u);  // the scalars and 14 FP classes of 5 columns
  for (const r4f::ParamInfo& p : r4f::paramTable()) {
    EXPECT_EQ(r4f::paramValue(d, p.name), p.def) << p.name;
    EXPECT_LE(p.lo, p.def) << p.name;
    EXPECT_GE(p.hi, p.def) << p.name;
    // Each name sets its own figure and only that one.
    long long v = p.def == p.hi ? p.lo : p.def + 1;
    // One more than a power of 2 above 1 is odd and would be refused for this parameter, so a
    // valid size is given instead.
    if (p.name == "kHistoryEntries") v = 512;
    r4f::Params q = r4f::withOverrides({{p.name, v}});
    // Reading the whole table back after each single change catches two names wired to one field,
    // which a check of the changed name alone would miss.
    for (const r4f::ParamInfo& o : r4f::paramTable())
      EXPECT_EQ(r4f::paramValue(q, o.name), o.name == p.name ? v : o.def) << p.name << " changed " << o.name;
  }
}

// The stream is a temporary, closed at the end of its statement, so the text is on disk before the
// path is returned. Opening truncates, which lets the bad cases reuse one file name.
std::string writeFile(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

TEST(ParamsFile, ReadsIntegersAndBooleansAndRefusesWhatIsNot) {
  std::string good = writeFile("p_good.json", R"({"kFpTiming.Cvt.toEarly": 4, "kDualIssueDefault": false})");
  Overrides o = r4f::readParamsFile(good);
  // The file lists the FP figure first, but the expected list is in name order, and false arrives
  // as the integer 0.
  EXPECT_EQ(o, (Overrides{{"kDualIssueDefault", 0}, {"kFpTiming.Cvt.toEarly", 4}}));
  EXPECT_EQ(r4f::describe(o), "kDualIssueDefault 0, kFpTiming.Cvt.toEarly 4");
  struct Bad {
    const char* text;
    const char* fragment;
  } cases[] = {{"{\"kLoadLatency\": 2.5}", "kLoadLatency is 2.5, expected an integer"},
               {"[1, 2]", "expected one JSON object"},
               {"{\"kLoadLatency\": ", "not JSON"},
               {"{\"kLoadLatency\": 99}", "kLoadLatency = 99 is out of range [1, 16]"},
               {"{\"kMystery\": 1}", "unknown timing parameter 'kMystery'"}};
  // The cases fail at different stages: a value of the wrong type, a wrong top-level shape,
  // truncated text, a range and a name. Each must surface as the same exception type, with the
  // path in front.
  for (const Bad& b : cases) {
    std::string path = writeFile("p_bad.json", b.text);
    try {
      r4f::readParamsFile(path);
      // ADD_FAILURE does not return, so the remaining cases still run after one is wrongly
      // accepted.
      ADD_FAILURE() << b.text << " accepted";
    } catch (const std::invalid_argument& e) {
      std::string m = e.what();
      // rfind with start position 0 can match only at the beginning, so this is a prefix test.
      EXPECT_EQ(m.rfind(path + ": ", 0), 0u) << m;  // names the file first
      EXPECT_NE(m.find(b.fragment), std::string::npos) << m;
    }
  }
  EXPECT_THROW(r4f::readParamsFile(::testing::TempDir() + "no_such_params.json"), std::invalid_argument);
}

// The figures reach the model: a chain of the figure's instruction moves by the change.
struct Moves {
  const char* name;
  const char* source;
  Overrides overrides;
  int delta;  // cycles of the run with the overrides minus with the defaults
  // Last and defaulted, so that a case names a base only when it must run from flash.
  uint32_t base = kCodeRam;
};

class ParamsMoveTheModel : public ::testing::TestWithParam<Moves> {};

// Each call builds a new model, so no predictor training passes from the default run to the
// changed one. The span goes from the start of the first instruction to the end of the last.
uint64_t cycles(const Snippet& s, const r4f::Params& p) {
  r4f::R4fModel m(p);
  auto runs = s.run(m, {});
  return runs.back().back().after - runs.back().front().before;
}

TEST_P(ParamsMoveTheModel, ByTheChange) {
  const Moves& c = GetParam();
  Snippet s(c.source, false, c.base);
  // The counts are made signed before subtracting, because an override may shorten the run:
  // VcvtDistance expects -8.
  int64_t base = int64_t(cycles(s, r4f::Params{})), changed = int64_t(cycles(s, r4f::withOverrides(c.overrides)));
  EXPECT_EQ(changed - base, c.delta);
}

// The deltas follow from how often a figure is used. Three chained ADDs have two dependencies, so
// AluLatency's 2 is one cycle for each. Mispredict goes from 8 to 12, hence 4. With one return
// stack entry the outer return of two nested calls is lost and costs 9 instead of 1, hence 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamsMoveTheModel,
    ::testing::Values(
        Moves{"VcvtDistance", "vcvt.f32.s32 s0, s1; vcvt.s32.f32 s2, s0; vadd.f32 s3, s2, s2", {{"kFpTiming.Cvt.toEarly", 4}}, -8},
        Moves{"VaddDistance", "vadd.f32 s0, s1, s2; vadd.f32 s0, s0, s2; vadd.f32 s0, s0, s2", {{"kFpTiming.AddMul.toEarly", 5}}, 4},
        Moves{"LoadLatency", "ldr r1, [r0]; add r2, r1, r1", {{"kLoadLatency", 4}}, 2},
        Moves{"AluLatency", "add r1, r1, r1; add r1, r1, r1; add r1, r1, r1", {{"kAluLatency", 2}}, 2},
        Moves{"DualIssueOff", "add r1, r2, r3; mov r4, r5", {{"kDualIssueDefault", 0}}, 1},
        Moves{"Mispredict", "b 1f; 1:", {{"kDirectMispredict", 12}}, 4},
        Moves{"Load3CycleLatency", "mov r3, #0; ldr r1, [r0, r3, lsl #4]; add r2, r1, r1", {{"kLoad3CycleLatency", 6}}, 2},
        Moves{"LoadDataToBase", "ldr r1, [r0]; ldr r2, [r1]", {{"kAdjLoadToBase", 0}}, -1},
        Moves{"AluResultToBase", "add r1, r0, #4; ldr r2, [r1]", {{"kAdjVeryEarly", 0}}, -2},
        Moves{"FlagsToCondition", "adds r1, r1, r1; addeq r2, r2, r2", {{"kFlagsLatency", 3}}, 2},
        Moves{"MulFlagsToCondition", "muls r1, r2, r3; addeq r4, r4, r4", {{"kMulFlagsToCond", 4}}, 3},
        // the call predicted (counters start at taken): 7 cycles fewer, the link's 2 more
        Moves{"LinkLatency", "bl 1f; 1: add r0, lr, lr", {{"kCounterInit", 3}, {"kAluLatency", 3}}, -5},
        Moves{"ReturnStackDepth", "bl 1f; b 3f; 1: push {lr}; bl 2f; pop {pc}; 2: bx lr; 3:",
              {{"kReturnStackEntries", 1}}, 8},
        Moves{"LoopSlots", "mov r2, #6; 2: mov r0, #3; 1: subs r0, r0, #1; bne 1b; subs r2, r2, #1; bne 2b",
              {{"kLoopEntries", 4}}, 14},
        Moves{"FetchAhead", "vdiv.f64 d0, d1, d2; vadd.f64 d3, d0, d0; mov r0, #0; mov r1, #1; mov r2, #2; mov r3, #3;"
                            "mov r4, #4; mov r5, #5; mov r6, #6; mov r7, #7; mov r0, #0; mov r1, #1; mov r2, #2; mov r3, #3",
              {{"kPfuFetchBuffers", 1}}, 6, kCodeFlash}),
    [](const auto& i) { return std::string(i.param.name); });

// The decode cache holds the model's own figures: a state timed under others is not taken in.
TEST(Params, StateSavedUnderOtherParametersIsRefused) {
  r4f::R4fModel defaults, fewerLoops(r4f::withOverrides({{"kLoopEntries", 4}}));
  auto saved = fewerLoops.saveState();
  EXPECT_THROW(defaults.restoreState(*saved), std::logic_error);
  // A model built from the saving model's own parameters accepts the state, which shows that the
  // refusal above comes from the differing figures and not from the state itself.
  EXPECT_NO_THROW(r4f::R4fModel(fewerLoops.params()).restoreState(*saved));
}

}  // namespace
}  // namespace rm46::timing::test
