// The benchmark image's brackets named by what they timed, checked against what the image printed:
// the routine a report line names, which pass it is in (the overhead line starts each pass), and
// its count. And traces aimed at one bracket or one function, checked against the full trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "board/simulator.hpp"

namespace rm46::e2e {
namespace {

std::string imagePath(const std::string& file) { return std::string(RM46_FIRMWARE_DIR) + "/" + file; }

struct Case {
  const char* image;
  const char* timing;
  bool timeSkip;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << c.image << ", " << c.timing << (c.timeSkip ? "" : ", no time skip");
}

struct PrintedLine {
  std::string routine;  // "" for the overhead line
  unsigned pass = 0;
  uint32_t count = 0;
};

// The report lines of the serial text by line number (from 1): the routine named at the start of
// each, its pass (counted by the overhead lines) and the count it prints.
std::vector<PrintedLine> printedLines(const std::string& text) {
  std::vector<PrintedLine> lines{{}};  // [0] unused
  static const std::regex overhead(R"(\r?Cycle count overhead = (\d+)\r?)");
  static const std::regex routine(R"(\r?(\w+)\(.*, took (\d+) cycles\r?)");
  unsigned pass = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    std::smatch m;
    PrintedLine p;
    if (std::regex_match(line, m, overhead)) p = {"", ++pass, uint32_t(std::stoul(m[1]))};
    else if (std::regex_match(line, m, routine)) p = {m[1], pass, uint32_t(std::stoul(m[2]))};
    lines.push_back(p);
  }
  return lines;
}

class NamedBrackets : public ::testing::TestWithParam<Case> {};

TEST_P(NamedBrackets, EachIsTheRoutineItsLineNamesInItsPassWithItsCount) {
  const Case& c = GetParam();
  sim::Options o;
  o.timing = c.timing;
  o.timeSkip = c.timeSkip;
  sim::Simulator s(imagePath(c.image), o);
  ASSERT_EQ(s.run().exitStatus, sim::kExitOk);
  std::vector<PrintedLine> lines = printedLines(s.serialText());
  const std::vector<sim::Bracket>& br = s.brackets();
  ASSERT_EQ(br.size(), 18u);
  const std::vector<std::string> order = {"", "sinf", "cosf", "arm_sin_f32", "arm_cos_f32", "arm_sin_cos_f32"};
  unsigned lastLine = 0;
  for (size_t i = 0; i < br.size(); ++i) {
    const sim::Bracket& b = br[i];
    SCOPED_TRACE(fmt::format("bracket {}: '{}', pass {}, line {}", i + 1, b.function, b.pass, b.line));
    ASSERT_GT(b.line, lastLine) << "each bracket has its own line, in the order printed";
    ASSERT_LT(b.line, lines.size());
    lastLine = b.line;
    const PrintedLine& p = lines[b.line];
    EXPECT_EQ(b.function, p.routine);
    EXPECT_EQ(b.pass, p.pass);
    EXPECT_EQ(b.cycles, p.count);
    EXPECT_EQ(b.function, order[i % order.size()]) << "the benchmark times the six in this order";
    EXPECT_EQ(b.calls.size(), b.function.empty() ? 0u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Images, NamedBrackets,
                         ::testing::Values(Case{"rm46_bench.elf", "r4f", true}, Case{"rm46_bench.elf", "simple", true},
                                           Case{"rm46_bench.elf", "r4f", false},
                                           Case{"rm46_bench_flash.elf", "r4f", true},
                                           Case{"rm46_bench_flash.elf", "simple", false}));

// A trace's instruction lines (not its "#" lines), and the bracket records of the run.
struct Traced {
  std::vector<std::string> lines;
  std::vector<sim::Bracket> brackets;
  uint32_t sinf = 0;
};

Traced trace(unsigned bracket, const std::string& from) {
  sim::Options o;
  o.timing = "r4f";
  o.trace = true;
  o.traceBracket = bracket;
  o.traceFrom = from;
  std::FILE* f = std::tmpfile();
  o.traceOut = f;
  sim::Simulator s(imagePath("rm46_bench.elf"), o);
  EXPECT_EQ(s.run().exitStatus, sim::kExitOk);
  Traced t;
  t.brackets = s.brackets();
  t.sinf = *s.symbol("sinf");
  std::rewind(f);
  std::string line;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f)) {
    line += buf;
    if (line.back() != '\n') continue;
    if (line[0] != '#') t.lines.push_back(line);
    line.clear();
  }
  std::fclose(f);
  return t;
}

const Traced& fullTrace() {
  static Traced t = trace(0, "");
  return t;
}

// The address a trace line is for (the field after the issue cycle).
uint32_t addressOf(const std::string& line) { return uint32_t(std::stoul(line.substr(13, 10), nullptr, 16)); }

TEST(AimedTrace, HoldsExactlyTheInstructionsOfItsBracket) {
  const Traced& full = fullTrace();
  ASSERT_EQ(full.brackets.size(), 18u);
  // PMCCNTR reads in the full trace: the first and second reading of bracket N are reads 2N-1, 2N.
  std::vector<size_t> reads;
  for (size_t i = 0; i < full.lines.size(); ++i)
    if (full.lines[i].find("mrc p15, #0, r0, c9, c13, #0") != std::string::npos) reads.push_back(i);
  ASSERT_EQ(reads.size(), 36u);
  for (unsigned n : {1u, 2u, 9u, 18u}) {
    SCOPED_TRACE(fmt::format("bracket {}", n));
    Traced aimed = trace(n, "");
    std::vector<std::string> slice(full.lines.begin() + ptrdiff_t(reads[2 * n - 2]),
                                   full.lines.begin() + ptrdiff_t(reads[2 * n - 1]));
    EXPECT_EQ(aimed.lines.size(), full.brackets[n - 1].instructions);
    EXPECT_TRUE(aimed.lines == slice) << aimed.lines.size() << " lines against " << slice.size();
  }
}

TEST(AimedTrace, HoldsExactlyTheInstructionsOfTheCallsOfAFunction) {
  const Traced& full = fullTrace();
  // In the full trace: each call of sinf from its first instruction up to the caller's instruction
  // after the call (the line before the entry is the call).
  std::vector<std::string> calls;
  unsigned n = 0;
  for (size_t i = 1; i < full.lines.size(); ++i) {
    if (addressOf(full.lines[i]) != full.sinf) continue;
    uint32_t site = addressOf(full.lines[i - 1]);
    size_t end = i;
    while (end < full.lines.size() && addressOf(full.lines[end]) != site + 4) ++end;
    calls.insert(calls.end(), full.lines.begin() + ptrdiff_t(i), full.lines.begin() + ptrdiff_t(end));
    ++n;
    i = end;
  }
  EXPECT_EQ(n, 3u) << "one call of sinf a pass";
  Traced aimed = trace(0, "sinf");
  EXPECT_TRUE(aimed.lines == calls) << aimed.lines.size() << " lines against " << calls.size();
}

}  // namespace
}  // namespace rm46::e2e
