// rm46sim sweep --explain: the slowest and the fastest arguments against the sweep's own rows, and
// each one's figures against its trace (instructions, cycles, stalls by cause).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path kWork = fs::path(SWEEPCMD_WORK_DIR) / fmt::format("explain-{}", getpid());

struct Out {
  int status;
  std::string out, err;
};

Out run(const std::string& args) {
  fs::create_directories(kWork);
  fs::path o = kWork / "stdout", e = kWork / "stderr";
  int rc = std::system(fmt::format("{} {} >{} 2>{}", RM46SIM, args, o.string(), e.string()).c_str());
  auto slurp = [](const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  return Out{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(o), slurp(e)};
}

struct Call {
  std::string label;
  uint32_t arg;
  uint64_t cycles, instructions, stalls;
  std::map<std::string, uint64_t> byCause;
  // from the trace lines before the summary
  uint64_t traced = 0, added = 0, firstStall = 0;
  std::map<std::string, uint64_t> tracedCauses;
};

std::vector<Call> parse(const std::string& text) {
  static const std::regex summary(R"(^  (slowest \d+|fastest)\s+0x([0-9A-F]{8}) \([^)]*\): (\d+) cycles, (\d+) instructions, (\d+) stall cycles(?: \((.*)\))?$)");
  static const std::regex instr(R"(^\s+\d+ 0x[0-9a-f]{8} .*; \+(\d+)(?: stall (\d+) ([a-z-]+))?.*$)");
  static const std::regex cause(R"(([a-z-]+) (\d+))");
  std::vector<Call> calls;
  Call cur;
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, instr)) {
      uint64_t stall = m[2].matched ? std::stoull(m[2]) : 0;
      if (cur.traced++ == 0) cur.firstStall = stall;
      else if (stall) cur.tracedCauses[m[3]] += stall;
      cur.added += std::stoull(m[1]);
    } else if (std::regex_match(line, m, summary)) {
      cur.label = m[1];
      cur.arg = uint32_t(std::stoul(m[2], nullptr, 16));
      cur.cycles = std::stoull(m[3]);
      cur.instructions = std::stoull(m[4]);
      cur.stalls = std::stoull(m[5]);
      std::string causes = m[6];
      for (std::sregex_iterator it(causes.begin(), causes.end(), cause), end; it != end; ++it)
        cur.byCause[(*it)[1]] = std::stoull((*it)[2]);
      calls.push_back(cur);
      cur = Call{};
    }
  }
  return calls;
}

TEST(Explain, SlowestAndFastestAsTheRowsSayAndTheirFiguresAsTheTraceSays) {
  fs::path csv = kWork / "rows.csv", json = kWork / "r.json";
  Out r = run(fmt::format("sweep {} --function sinf --from 0x40000000 --to 0x7F000000 --step 8388609 --threads 3 -q "
                          "--per-input {} --json {} --explain 3 --explain-trace",
                          RM46_BENCH_ELF, csv.string(), json.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  // The rows, slowest first, of equal cycles the first argument first.
  std::vector<std::pair<uint64_t, uint32_t>> rows;
  std::ifstream f(csv);
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    unsigned x, y;
    unsigned long c;
    ASSERT_EQ(std::sscanf(line.c_str(), "0x%8X,0x%8X,%lu", &x, &y, &c), 3) << line;
    rows.emplace_back(c, x);
  }
  ASSERT_GT(rows.size(), 4u);
  auto fastest = *std::min_element(rows.begin(), rows.end());
  std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });

  std::vector<Call> calls = parse(r.out);
  ASSERT_EQ(calls.size(), 4u) << r.out;
  for (size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    const auto want = i < 3 ? rows[i] : fastest;
    EXPECT_EQ(c.label, i < 3 ? fmt::format("slowest {}", i + 1) : "fastest");
    EXPECT_EQ(c.arg, want.second) << c.label;
    EXPECT_EQ(c.cycles, want.first) << c.label;
    EXPECT_EQ(c.instructions, c.traced) << c.label;
    EXPECT_EQ(c.cycles, c.added - c.firstStall) << c.label << ": against the trace's cycles added";
    EXPECT_EQ(c.byCause, c.tracedCauses) << c.label;
    uint64_t sum = 0;
    for (const auto& [k, v] : c.byCause) sum += v;
    EXPECT_EQ(c.stalls, sum) << c.label;
  }
  EXPECT_GT(calls[0].cycles, calls[3].cycles);
}

TEST(Explain, RefusesWhatItCannotDo) {
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"--explain 2", "--json"},
      {"--explain-trace --json x.json", "--explain N"},
      {"--explain -1 --json x.json", "--explain"},
  };
  for (const Case& c : cases) {
    Out r = run(fmt::format("sweep {} --function sinf --from 0x3F800000 --to 0x3F800001 -q {}", RM46_BENCH_ELF, c.args));
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
}

}  // namespace
