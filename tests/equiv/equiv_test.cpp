// Fast path against reference path. Each image runs under both timing models twice, once with
// the data accesses taken from the decoded instruction and the registers (the default) and once
// from a memory hook on every access (Options::referenceTiming); the stop, the counts, every
// cycle-counter reading and bracket, the serial output and the report must be the same. The
// default run times by block where it can, and a third run times every instruction
// (Options::blockTiming off): all three the same (the block path's own cases below also check every
// block body the r4f memo gives against the body run instruction by instruction). A second pair of
// runs watches every instruction's timing decision, so a difference shows where it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "board/simulator.hpp"

namespace fs = std::filesystem;
using namespace rm46::sim;
namespace timing = rm46::timing;

namespace {

// Every ELF image in the build's program and firmware directories; the long benchmark workload
// (over 100 million instructions) is left to its shortened build.
std::vector<std::string> images() {
  std::vector<std::string> out;
  std::stringstream dirs(RM46_EQUIV_DIRS);
  for (std::string d; std::getline(dirs, d, '|');) {
    if (!fs::is_directory(d)) continue;
    for (const auto& e : fs::directory_iterator(d))
      if (e.path().extension() == ".elf" && e.path().stem() != "long") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Run {
  uint64_t byBlock = 0;  // instructions the block path timed
  uint64_t fromMemo = 0;  // of those, r4f bodies from the memo
  RunResult result;
  std::vector<Bracket> brackets;
  std::vector<uint8_t> serial;
  std::string report;
  std::vector<std::string> warnings;
};

Options options(const std::string& model, bool reference, bool timeSkip = true, bool byBlock = true) {
  Options o;
  o.timing = model;
  o.referenceTiming = reference;
  o.timeSkip = timeSkip;
  o.blockTiming = byBlock;
  o.maxCycles = 400'000'000;
  o.onWarning = [](std::string_view) {};
  return o;
}

Options checked(Options o) {
  o.checkBlockTiming = true;
  return o;
}

Run run(const std::string& path, const Options& o) {
  Simulator s(path, o);
  Run r;
  r.result = s.run();
  r.byBlock = s.instructionsTimedByBlock();
  r.fromMemo = s.instructionsFromMemo();
  r.brackets = s.brackets();
  r.serial = s.serialBytes();
  r.report = s.report().dump();
  r.warnings = s.warnings();
  return r;
}

void expectSame(const Run& fast, const Run& ref) {
  EXPECT_EQ(fast.result.reason, ref.result.reason);
  EXPECT_EQ(fast.result.message, ref.result.message);
  EXPECT_EQ(fast.result.pc, ref.result.pc);
  EXPECT_EQ(fast.result.cycles, ref.result.cycles);
  EXPECT_EQ(fast.result.instructions, ref.result.instructions);
  ASSERT_EQ(fast.brackets.size(), ref.brackets.size());
  for (size_t i = 0; i < ref.brackets.size(); ++i) {
    const Bracket &a = fast.brackets[i], &b = ref.brackets[i];
    EXPECT_EQ(a.first, b.first) << "bracket " << i;
    EXPECT_EQ(a.second, b.second) << "bracket " << i;
    EXPECT_EQ(a.firstPc, b.firstPc) << "bracket " << i;
    EXPECT_EQ(a.secondPc, b.secondPc) << "bracket " << i;
    EXPECT_EQ(a.flashTouched, b.flashTouched) << "bracket " << i;
    EXPECT_EQ(a.firstFlashAddr, b.firstFlashAddr) << "bracket " << i;
    EXPECT_EQ(a.flashFetch, b.flashFetch) << "bracket " << i;
  }
  EXPECT_EQ(fast.serial, ref.serial);
  EXPECT_EQ(fast.warnings, ref.warnings);
  EXPECT_EQ(fast.report, ref.report);
}

class Equivalence : public testing::TestWithParam<std::tuple<std::string, std::string>> {};

// Block path (where the model has one), per-instruction path and reference alike.
void expectAllSame(const std::string& path, const std::string& model, bool timeSkip = true) {
  const Run ref = run(path, options(model, true, timeSkip));
  const Run fast = run(path, options(model, false, timeSkip, false));
  EXPECT_EQ(fast.byBlock, 0u);
  {
    SCOPED_TRACE("per instruction against the reference");
    expectSame(fast, ref);
  }
  SCOPED_TRACE("by block against the reference");
  expectSame(run(path, options(model, false, timeSkip)), ref);
}

TEST_P(Equivalence, SameCountsBracketsAndReport) {
  auto [path, model] = GetParam();
  expectAllSame(path, model);
}

// One decision per instruction: the first that differs, with its address.
struct Step {
  uint32_t pc;
  timing::InstrTiming t;
  bool operator==(const Step& o) const {
    return pc == o.pc && t.issue == o.t.issue && t.cycles == o.t.cycles && t.stall == o.t.stall &&
           t.cause == o.t.cause && t.reg == o.t.reg && t.dual == o.t.dual;
  }
};

std::vector<Step> steps(const std::string& path, const Options& o, uint64_t* instructions = nullptr) {
  Simulator s(path, o);
  std::vector<Step> out;
  s.setInstructionObserver([&](uint32_t pc, const timing::InstrTiming& t) { out.push_back({pc, t}); });
  RunResult r = s.run();
  if (instructions) *instructions = r.instructions;
  return out;
}

TEST_P(Equivalence, SameTimingOfEveryInstruction) {
  auto [path, model] = GetParam();
  auto fast = steps(path, options(model, false)), ref = steps(path, options(model, true));
  size_t n = std::min(fast.size(), ref.size());
  for (size_t i = 0; i < n; ++i)
    ASSERT_TRUE(fast[i] == ref[i]) << "instruction " << i << " at 0x" << std::hex << ref[i].pc << std::dec
                                   << ": issue " << fast[i].t.issue << " vs " << ref[i].t.issue << ", cycles "
                                   << fast[i].t.cycles << " vs " << ref[i].t.cycles;
  EXPECT_EQ(fast.size(), ref.size());
}

std::string caseName(const testing::TestParamInfo<Equivalence::ParamType>& p) {
  fs::path f(std::get<0>(p.param));
  std::string name = f.parent_path().filename().string() + "_" + f.stem().string() + "_" + std::get<1>(p.param);
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Images, Equivalence,
                         testing::Combine(testing::ValuesIn(images()), testing::Values("r4f", "simple")), caseName);

// The firmware's serial polling without time skip: every poll's access is timed.
TEST(EquivalenceNoTimeSkip, BenchmarkImage) {
  std::string image;
  for (const std::string& p : images())
    if (fs::path(p).filename() == "rm46_bench.elf" && fs::path(p).parent_path().filename() == "firmware") image = p;
  ASSERT_FALSE(image.empty()) << "no firmware/rm46_bench.elf among the images";
  for (const char* model : {"r4f", "simple"}) {
    SCOPED_TRACE(model);
    expectAllSame(image, model, false);
  }
}

std::string imageNamed(std::string_view name) {
  for (const std::string& p : images())
    if (fs::path(p).filename() == name) return p;
  return {};
}

// The block path's own cases run on it (else the comparisons above would check the per-instruction
// path twice): the share of each run's instructions it timed, at least; under r4f the loop of the
// long workload's short build from the memo (else the checked run compares nothing).
TEST(EquivalenceBlocks, CasesRunOnTheBlockPath) {
  const struct {
    const char* image;
    double share;
  } cases[] = {{"blockpath_middle.elf", 0.8}, {"blocks_ram.elf", 0.3},       {"blockpath_svc.elf", 0.3},
               {"blockpath_undef.elf", 0.3},  {"blockpath_misaligned.elf", 0.3}, {"blockpath_poll.elf", 0.9},
               {"blockpath_poll_nowait.elf", 0.9}, {"blockpath_waits.elf", 0.5}, {"blockpath_flashdata.elf", 0.8},
               {"blockpath_setregs.elf", 0.95}, {"long_short.elf", 0.999}};
  for (const auto& c : cases)
    for (const char* model : {"simple", "r4f"}) {
      SCOPED_TRACE(std::string(c.image) + " " + model);
      const std::string path = imageNamed(c.image);
      ASSERT_FALSE(path.empty());
      for (bool skip : {true, false}) {
        const ::Run r = run(path, options(model, false, skip));
        EXPECT_GE(double(r.byBlock), c.share * double(r.result.instructions)) << "of " << r.result.instructions;
        if (std::string_view(model) == "r4f" && std::string_view(c.image) == "long_short.elf") {
          EXPECT_GE(double(r.fromMemo), 0.8 * double(r.result.instructions)) << "of " << r.result.instructions;
        }
        const ::Run each = run(path, options(model, false, skip, false));
        expectSame(r, each);
        if (std::string_view(model) == "r4f") expectSame(run(path, checked(options(model, false, skip))), each);
      }
    }
}

// A cycle budget that runs out at each instruction of a block (and of the calls it makes), on the
// block path and on the per-instruction one.
TEST(EquivalenceBlocks, BudgetSpentAtEveryInstructionOfABlock) {
  const std::string path = imageNamed("long_short.elf");
  ASSERT_FALSE(path.empty());
  for (const char* model : {"simple", "r4f"})
    for (uint64_t budget = 4000; budget < 4024; ++budget) {
      SCOPED_TRACE(std::to_string(budget) + " " + model);
      Options by = options(model, false), each = options(model, false, true, false);
      by.maxCycles = each.maxCycles = budget;
      const ::Run a = run(path, by);
      EXPECT_EQ(a.result.reason, StopReason::CycleLimit);
      EXPECT_GT(a.byBlock, 2000u);
      expectSame(a, run(path, each));
    }
}

// The per-instruction comparison sees every instruction the run counts (a program that runs
// nothing, such as a decoder's encoding table, compares two empty lists).
TEST(EquivalenceImages, ObserverSeesEveryCountedInstruction) {
  auto all = images();
  auto it = std::find_if(all.begin(), all.end(), [](const std::string& p) { return p.ends_with("/addressing.elf"); });
  ASSERT_NE(it, all.end());
  uint64_t n = 0;
  auto seen = steps(*it, options("r4f", false), &n);
  EXPECT_GT(n, 150u);
  EXPECT_EQ(seen.size(), n);
}

TEST(EquivalenceImages, FoundProgramsAndFirmware) {
  auto all = images();
  auto count = [&](std::string_view part) {
    return std::count_if(all.begin(), all.end(), [&](const std::string& p) { return p.find(part) != std::string::npos; });
  };
  EXPECT_GE(count("tests/sim/programs"), 20);
  EXPECT_GE(count("bench/sim/programs"), 3);
  EXPECT_EQ(count("addressing.elf"), 1);
  EXPECT_EQ(count("blocks.elf"), 1);
  EXPECT_GE(count("rm46_bench"), 1);
}

}  // namespace
