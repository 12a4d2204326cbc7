// rm46sim sweep against independent references: the host build of the table routines for the
// results, a fresh simulator per argument for the cold cycle counts, the snapshot's RAM for what a
// call may leave behind; and the command's refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "arm_math.h"
#include "memory_map.hpp"
#include "sweep/engine.hpp"
#include "timing/r4f/replay.hpp"

namespace fs = std::filesystem;
using namespace rm46::sweep;

namespace {

const fs::path kWork = SWEEPCMD_WORK_DIR;

struct Cli {
  int status;
  std::string err;
};

// Runs rm46sim with the arguments (shell words); standard error captured.
Cli rm46sim(const std::string& args) {
  fs::create_directories(kWork);
  fs::path err = kWork / fmt::format("stderr-{}", getpid());
  std::string cmd = fmt::format("{} {} >/dev/null 2>{}", RM46SIM, args, err.string());
  int rc = std::system(cmd.c_str());
  std::ifstream f(err);
  std::stringstream ss;
  ss << f.rdbuf();
  return Cli{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ss.str()};
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A result without its wall time, the one key a merge or another thread count may change.
std::string withoutWall(const fs::path& p) {
  nlohmann::json j = nlohmann::json::parse(slurp(p));
  j.erase("wall_seconds");
  return j.dump(1);
}

struct CsvRow {
  uint32_t input, result, cos;
  uint64_t cycles;
};

std::vector<CsvRow> readCsv(const fs::path& p, bool degrees) {
  std::ifstream f(p);
  std::string line;
  std::getline(f, line);
  EXPECT_EQ(line, degrees ? "input,sin,cos,cycles" : "input,result,cycles");
  std::vector<CsvRow> rows;
  while (std::getline(f, line)) {
    CsvRow r{};
    int n = degrees ? std::sscanf(line.c_str(), "0x%8X,0x%8X,0x%8X,%lu", &r.input, &r.result, &r.cos, &r.cycles)
                    : std::sscanf(line.c_str(), "0x%8X,0x%8X,%lu", &r.input, &r.result, &r.cycles);
    EXPECT_EQ(n, degrees ? 4 : 3) << line;
    rows.push_back(r);
  }
  return rows;
}

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Bit-identical, except that a NaN the arithmetic makes up is each machine's own default NaN
// (0x7FC00000 on the R4F's VFP, 0xFFC00000 on x86): any NaN equals any NaN.
::testing::AssertionResult sameFloat(uint32_t target, float host, const std::string& what) {
  if (target == bits(host) || (std::isnan(std::bit_cast<float>(target)) && std::isnan(host)))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << fmt::format("{}: target 0x{:08X}, host 0x{:08X}", what, target, bits(host));
}

// One call timed alone: a simulator of its own booted to main, the argument set, the call made
// without any state restored.
struct Alone {
  uint32_t result, cos;
  uint64_t cycles;
};
Alone callAlone(const std::string& fn, uint32_t arg) {
  rm46::sim::Options o;
  o.onWarning = [](std::string_view) {};
  rm46::sim::Simulator s(RM46_BENCH_ELF, o);
  s.onEnter("main", [](rm46::sim::Simulator& x) { x.requestStop("at main"); });
  s.run();
  // Back to a NOP in the last word of RAM: the count ends when it issues (sweep/engine.hpp).
  const uint32_t back = rm46::kRamBase + rm46::kRamSize - 4;
  s.write32(back, 0xE320F000u);
  const rm46::sim::Symbol* f = s.findSymbol(fn);
  const uint32_t results = s.reg(13) - 2048;  // unused stack, far below what the call uses
  s.setReg(0, results);
  s.setReg(1, results + 4);
  s.setReg(14, back);
  s.setFpReg(0, arg);
  // The model's own account of each instruction: the clock moves by each one's cycles, the first
  // issuing after its stall; so the call lasts their sum less that stall, up to the cycle after the
  // return.
  uint64_t added = 0, firstStall = 0, n = 0;
  s.setInstructionObserver([&](uint32_t, const rm46::timing::InstrTiming& t) {
    if (n++ == 0) firstStall = t.stall;
    added += t.cycles;
  });
  auto r = rm46::sim::CallRunner(s).call(f->addr | (f->thumb ? 1 : 0), back, 100000);
  EXPECT_TRUE(r.returned) << r.message;
  EXPECT_EQ(r.instructions, n);
  EXPECT_EQ(r.cycles, added - firstStall) << fmt::format("{}(0x{:08X}) against the model's per-instruction cycles", fn, arg);
  if (fn == "arm_sin_cos_f32") return Alone{s.read32(results), s.read32(results + 4), r.cycles};
  return Alone{s.fpReg(0), 0, r.cycles};
}

const std::string kImage = RM46_BENCH_ELF;
// About 4000 arguments spread over every exponent, NaNs and infinities included.
const std::string kSpread = "--from 0x00000000 --to 0xFFFFFFFF --step 1048561";

struct HostCase {
  const char* fn;
  bool degrees;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.fn; }

class PerInput : public ::testing::TestWithParam<HostCase> {};

TEST_P(PerInput, ResultsEqualTheHostBuildAndColdCyclesEqualCallsTimedAlone) {
  const HostCase c = GetParam();
  fs::path csv = kWork / fmt::format("{}.csv", c.fn), json = kWork / fmt::format("{}.json", c.fn);
  Cli r = rm46sim(fmt::format("sweep {} --function {} {} --threads 4 -q --per-input {} --json {}", kImage, c.fn,
                              kSpread, csv.string(), json.string()));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<CsvRow> rows = readCsv(csv, c.degrees);
  nlohmann::json j = nlohmann::json::parse(slurp(json));
  ASSERT_EQ(rows.size(), j["count"].get<uint64_t>());
  ASSERT_GT(rows.size(), 4000u);
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].input, uint32_t(i * 1048561u)) << "row " << i;
    float x = std::bit_cast<float>(rows[i].input);
    if (c.degrees) {
      float s = -1, co = -1;
      arm_sin_cos_f32(x, &s, &co);
      ASSERT_TRUE(sameFloat(rows[i].result, s, fmt::format("sine of 0x{:08X}", rows[i].input)));
      ASSERT_TRUE(sameFloat(rows[i].cos, co, fmt::format("cosine of 0x{:08X}", rows[i].input)));
    } else {
      float y = std::string_view(c.fn) == "arm_sin_f32" ? arm_sin_f32(x) : arm_cos_f32(x);
      ASSERT_TRUE(sameFloat(rows[i].result, y, fmt::format("{}(0x{:08X})", c.fn, rows[i].input)));
    }
  }
  // The summary is that of the rows.
  uint64_t lo = UINT64_MAX, hi = 0, sum = 0, nan = 0, inf = 0;
  std::map<uint64_t, uint64_t> hist;
  for (const CsvRow& row : rows) {
    lo = std::min(lo, row.cycles);
    hi = std::max(hi, row.cycles);
    sum += row.cycles;
    ++hist[row.cycles];
    float x = std::bit_cast<float>(row.input);
    nan += std::isnan(x);
    inf += std::isinf(x);
  }
  auto firstWith = [&](uint64_t cyc) {
    std::vector<std::string> v;
    for (const CsvRow& row : rows)
      if (row.cycles == cyc && v.size() < 16) v.push_back(fmt::format("0x{:08X}", row.input));
    return v;
  };
  EXPECT_EQ(j["cycles"]["min"].get<uint64_t>(), lo);
  EXPECT_EQ(j["cycles"]["max"].get<uint64_t>(), hi);
  EXPECT_DOUBLE_EQ(j["cycles"]["mean"].get<double>(), double(sum) / double(rows.size()));
  for (const auto& [cyc, n] : hist) EXPECT_EQ(j["cycles"]["histogram"][std::to_string(cyc)].get<uint64_t>(), n);
  EXPECT_EQ(j["cycles"]["histogram"].size(), hist.size());
  EXPECT_EQ(j["min_inputs"].get<std::vector<std::string>>(), firstWith(lo));
  EXPECT_EQ(j["max_inputs"].get<std::vector<std::string>>(), firstWith(hi));
  EXPECT_EQ(j["special"]["nan"].get<uint64_t>(), nan);
  EXPECT_EQ(j["special"]["infinite"].get<uint64_t>(), inf);

  // Every 97th argument and the first slowest, each timed alone in a simulator of its own.
  std::vector<size_t> picks;
  for (size_t i = 0; i < rows.size(); i += 97) picks.push_back(i);
  uint32_t slowest = std::stoul(j["max_inputs"][0].get<std::string>(), nullptr, 16);
  picks.push_back(slowest / 1048561u);
  for (size_t i : picks) {
    Alone a = callAlone(c.fn, rows[i].input);
    EXPECT_EQ(rows[i].cycles, a.cycles) << fmt::format("{}(0x{:08X})", c.fn, rows[i].input);
    EXPECT_EQ(rows[i].result, a.result) << fmt::format("{}(0x{:08X})", c.fn, rows[i].input);
  }
  EXPECT_EQ(rows[picks.back()].cycles, j["cycles"]["max"].get<uint64_t>());
}

INSTANTIATE_TEST_SUITE_P(TableRoutines, PerInput,
                         ::testing::Values(HostCase{"arm_sin_f32", false}, HostCase{"arm_cos_f32", false},
                                           HostCase{"arm_sin_cos_f32", true}),
                         [](const auto& i) { return std::string(i.param.fn); });

// sinf and cosf have no host build here: their cold counts and results against calls alone.
TEST(PerInput, LibmColdCyclesEqualCallsTimedAlone) {
  for (const char* fn : {"sinf", "cosf"}) {
    fs::path csv = kWork / fmt::format("{}.csv", fn);
    Cli r = rm46sim(fmt::format("sweep {} --function {} --from 0 --to 0xFFFFFFFF --step 16777259 --threads 3 -q "
                                "--per-input {} --json {}",
                                kImage, fn, csv.string(), (kWork / fmt::format("{}.json", fn)).string()));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<CsvRow> rows = readCsv(csv, false);
    ASSERT_EQ(rows.size(), 256u);
    for (size_t i = 0; i < rows.size(); i += 5) {
      Alone a = callAlone(fn, rows[i].input);
      EXPECT_EQ(rows[i].cycles, a.cycles) << fmt::format("{}(0x{:08X})", fn, rows[i].input);
      EXPECT_EQ(rows[i].result, a.result) << fmt::format("{}(0x{:08X})", fn, rows[i].input);
    }
  }
}

// Cold calls with the model's decisions replayed give every call what the model alone gives it,
// also where calls leave what was seen before anywhere along the way: a pool of arguments taking
// different paths (signs, table entries, exponents, NaN, infinities, out of the domain) called in a
// scrambled order, so that most calls repeat an earlier one and many part from it, then a run of
// neighbours.
TEST(Replay, EveryCallCountsAsWithTheModelAlone) {
  std::vector<uint32_t> pool;
  for (uint32_t i = 0; i < 24; ++i) pool.push_back(0x3C000000u + i * 0x00A3D70Bu);  // 0.0078 .. 1e4
  for (uint32_t i = 0; i < 8; ++i) pool.push_back(0xBF000000u + i * 0x00812345u);   // negatives
  for (uint32_t x : {0x00000000u, 0x80000000u, 0x00000001u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x4F000000u,
                     0xCF000000u, 0x5F000000u})
    pool.push_back(x);
  std::vector<uint32_t> args;
  uint32_t lcg = 12345;
  for (int i = 0; i < 400; ++i) {
    lcg = lcg * 1103515245u + 12345u;
    args.push_back(pool[(lcg >> 16) % pool.size()]);
  }
  for (uint32_t x = 0x40C90F00u; x < 0x40C91000u; ++x) args.push_back(x);  // across 2 pi
  for (const char* fn : {"arm_sin_f32", "arm_sin_cos_f32", "sinf"}) {
    Config c;
    c.image = kImage;
    c.routine = findRoutine(fn);
    Caller replayed(c);
    c.replay = false;
    Caller alone(c);
    auto* model = dynamic_cast<const rm46::timing::r4f::ReplayModel*>(&replayed.simulator().timing());
    ASSERT_NE(model, nullptr) << fn;
    std::set<uint32_t> seen;
    unsigned parted = 0;  // new arguments that followed the tree for a while, then left it
    for (uint32_t a : args) {
      const auto before = model->counts();
      Caller::Out r = replayed.call(a, true), m = alone.call(a, true);
      const auto after = model->counts();
      ASSERT_TRUE(m.returned) << m.message;
      ASSERT_EQ(r.returned, m.returned) << fmt::format("{}(0x{:08X})", fn, a);
      ASSERT_EQ(r.cycles, m.cycles) << fmt::format("{}(0x{:08X})", fn, a);
      ASSERT_EQ(r.instructions, m.instructions) << fmt::format("{}(0x{:08X})", fn, a);
      ASSERT_EQ(r.result, m.result) << fmt::format("{}(0x{:08X})", fn, a);
      ASSERT_EQ(r.cos, m.cos) << fmt::format("{}(0x{:08X})", fn, a);
      // An argument called before feeds the model the same inputs again: replayed throughout.
      if (!seen.insert(a).second) {
        EXPECT_EQ(after.modelled, before.modelled) << fmt::format("{}(0x{:08X}) called again", fn, a);
        EXPECT_EQ(after.replayed - before.replayed, m.instructions + 1) << fmt::format("{}(0x{:08X})", fn, a);
      } else if (after.replayed > before.replayed && after.modelled > before.modelled) {
        ++parted;
      }
    }
    EXPECT_GT(parted, 10u) << fn;
    EXPECT_EQ(dynamic_cast<const rm46::timing::r4f::ReplayModel*>(&alone.simulator().timing()), nullptr) << fn;
  }
}

// Calls made one after the other in one entry of the emulator (Caller::callMany, what a sweep
// does per chunk) count and return what calls made one by one do, cold and warm, and each cold
// count is that of the call timed alone in a simulator of its own; a call over its budget ends the
// batch there, the calls before it counted.
TEST(Batch, CallsInOneEntryCountAsCallsMadeOneByOne) {
  std::vector<uint32_t> args = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F800000u, 0xFF800000u,
                                0x7FC00000u, 0xFFC00001u, 0x3F800000u, 0xBF800000u, 0x40C90FDBu, 0x4F000000u,
                                0x58584F80u, 0xCF000000u, 0x7F7FFFFFu, 0x3F800000u};
  uint32_t lcg = 777;
  for (int i = 0; i < 48; ++i) args.push_back(lcg = lcg * 1103515245u + 12345u);
  for (const char* fn : {"arm_sin_f32", "arm_sin_cos_f32", "sinf", "cosf"}) {
    for (bool cold : {true, false}) {
      Config c;
      c.image = kImage;
      c.routine = findRoutine(fn);
      c.warm = !cold;
      Caller batched(c), single(c);
      std::vector<Caller::Out> outs(args.size());
      ASSERT_EQ(batched.callMany(args.data(), args.size(), cold, outs.data()), args.size()) << fn;
      for (size_t i = 0; i < args.size(); ++i) {
        const std::string what = fmt::format("{}(0x{:08X}), call {} of the batch, {}", fn, args[i], i, cold ? "cold" : "warm");
        Caller::Out one = single.call(args[i], cold || i == 0);
        ASSERT_TRUE(outs[i].returned) << what << ": " << outs[i].message;
        EXPECT_EQ(outs[i].cycles, one.cycles) << what;
        EXPECT_EQ(outs[i].instructions, one.instructions) << what;
        EXPECT_EQ(outs[i].result, one.result) << what;
        EXPECT_EQ(outs[i].cos, one.cos) << what;
        if (cold && i % 5 == 2) {
          Alone a = callAlone(fn, args[i]);
          EXPECT_EQ(outs[i].cycles, a.cycles) << what << " against the call alone";
          EXPECT_EQ(outs[i].result, a.result) << what << " against the call alone";
        }
      }
    }
  }
  // Without the model (the benchmark's engine rates) the calls return the same results, uncounted.
  for (auto mode : {Config::Untimed::NoHook, Config::Untimed::EmptyHook}) {
    Config c;
    c.image = kImage;
    c.routine = findRoutine("arm_sin_cos_f32");
    Caller timed(c);
    c.untimed = mode;
    Caller untimed(c);
    std::vector<Caller::Out> outs(args.size());
    ASSERT_EQ(untimed.callMany(args.data(), args.size(), true, outs.data()), args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      Caller::Out one = timed.call(args[i], true);
      EXPECT_EQ(outs[i].result, one.result) << i;
      EXPECT_EQ(outs[i].cos, one.cos) << i;
      EXPECT_EQ(outs[i].cycles, 0u) << i;
    }
  }
  // sinf of a huge argument takes thousands of cycles, of 1.0 under 200.
  Config c;
  c.image = kImage;
  c.routine = findRoutine("sinf");
  c.maxCallCycles = 1000;
  Caller batched(c), single(c);
  const uint32_t over[] = {0x3F800000u, 0x3F800001u, 0x58584F80u, 0x3F800002u};
  Caller::Out outs[4];
  ASSERT_EQ(batched.callMany(over, 4, true, outs), 2u);
  for (size_t i = 0; i < 2; ++i) {
    Caller::Out one = single.call(over[i], true);
    EXPECT_EQ(outs[i].cycles, one.cycles) << i;
    EXPECT_EQ(outs[i].result, one.result) << i;
  }
  EXPECT_FALSE(outs[2].returned);
  EXPECT_EQ(outs[2].message, single.call(over[2], true).message);
  EXPECT_NE(outs[2].message.find("did not return within 1000 cycles (--max-call-cycles)"), std::string::npos)
      << outs[2].message;
  // The caller goes on after the failed batch as before it.
  Caller::Out after = batched.call(over[3], true), one = single.call(over[3], true);
  EXPECT_TRUE(after.returned) << after.message;
  EXPECT_EQ(after.cycles, one.cycles);
}

// Calls leave all RAM outside the restored window as the snapshot had it.
TEST(Snapshot, CallsWriteNoRamOutsideTheRestoredWindow) {
  // The radian table routines keep everything in registers; the others use the stack or store
  // their results into the window.
  struct W {
    const char* fn;
    bool writesWindow;
  };
  for (auto [fn, writesWindow] : {W{"sinf", true}, W{"cosf", true}, W{"arm_sin_f32", false}, W{"arm_cos_f32", false},
                                  W{"arm_sin_cos_f32", true}}) {
    Config c;
    c.image = kImage;
    c.routine = findRoutine(fn);
    Caller caller(c);
    rm46::sim::Simulator& s = caller.simulator();
    std::vector<uint8_t> before = s.read(rm46::kRamBase, rm46::kRamSize);
    std::vector<uint8_t> windowBefore = s.read(caller.windowLow(), caller.windowHigh() - caller.windowLow());
    bool windowWritten = false;
    for (uint64_t a = 0; a <= 0xFFFFFFFFull; a += 8388617) {
      Caller::Out o = caller.call(uint32_t(a), true);
      ASSERT_TRUE(o.returned) << o.message;
      windowWritten |= s.read(caller.windowLow(), caller.windowHigh() - caller.windowLow()) != windowBefore;
    }
    for (uint32_t a : {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x4F000000u, 0xCF000000u}) caller.call(a, true);
    std::vector<uint8_t> after = s.read(rm46::kRamBase, rm46::kRamSize);
    for (uint32_t i = 0; i < rm46::kRamSize; ++i) {
      uint32_t addr = rm46::kRamBase + i;
      if (addr >= caller.windowLow() && addr < caller.windowHigh()) continue;
      ASSERT_EQ(before[i], after[i]) << fmt::format("{}: RAM at 0x{:08x} changed", fn, addr);
    }
    EXPECT_EQ(windowWritten, writesWindow) << fn << ": calls writing the window (below the snapshot's stack pointer)";
  }
}

// Neither a cold nor a warm result depends on the number of threads.
TEST(Threads, DoNotChangeTheResult) {
  for (const char* state : {"cold", "warm"}) {
    std::string common = fmt::format("sweep {} --function sinf --from 0x3F000000 --to 0x3F004FFF --state {} -q", kImage,
                                     state);
    fs::path j1 = kWork / fmt::format("t1-{}.json", state), j5 = kWork / fmt::format("t5-{}.json", state);
    fs::path c1 = kWork / fmt::format("t1-{}.csv", state), c5 = kWork / fmt::format("t5-{}.csv", state);
    ASSERT_EQ(rm46sim(fmt::format("{} --threads 1 --json {} --per-input {}", common, j1.string(), c1.string())).status, 0);
    ASSERT_EQ(rm46sim(fmt::format("{} --threads 5 --json {} --per-input {}", common, j5.string(), c5.string())).status, 0);
    EXPECT_EQ(withoutWall(j1), withoutWall(j5)) << state;
    EXPECT_EQ(slurp(c1), slurp(c5)) << state;
    EXPECT_EQ(nlohmann::json::parse(slurp(j1))["count"], 0x5000) << state;
  }
}

// Each bad input exits 2 and names what was wrong.
struct BadCase {
  const char* name;
  std::string args;
  std::string message;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, ExitsTwoNamingIt) {
  const BadCase& c = GetParam();
  Cli r = rm46sim(c.args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

// Merge inputs: pieces of one arm_sin_f32 sweep and their odd siblings, made once.
const fs::path kMerge = kWork / fmt::format("merge-{}", getpid());  // one set per test process
std::string piece(const char* name) { return (kMerge / fmt::format("{}.json", name)).string(); }

class MergeInputs : public ::testing::Environment {
 public:
  void SetUp() override {
    fs::create_directories(kMerge);
    const std::string fw = fs::path(RM46_BENCH_ELF).parent_path().string();
    struct P {
      const char* name;
      std::string args;
    } pieces[] = {
        {"a", "--from 0x3F800000 --to 0x3F800009"},
        {"b", "--from 0x3F80000A --to 0x3F800013"},
        {"cos", "--from 0x3F80000A --to 0x3F800013 --function arm_cos_f32"},
        {"simple", "--from 0x3F80000A --to 0x3F800013 --timing simple"},
        {"warm", "--from 0x3F80000A --to 0x3F800013 --state warm"},
        {"overlap", "--from 0x3F800005 --to 0x3F80000E"},
        {"gap", "--from 0x3F800020 --to 0x3F800029"},
        {"flash", "--from 0x3F80000A --to 0x3F800013 --image " + fw + "/rm46_bench_flash.elf"},
    };
    for (const P& p : pieces) {
      std::string args = p.args, image = kImage, fn = "arm_sin_f32";
      if (auto at = args.find(" --image "); at != std::string::npos) {
        image = args.substr(at + 9);
        args = args.substr(0, at);
      }
      if (args.find("--function") == std::string::npos) args += " --function " + fn;
      Cli r = rm46sim(fmt::format("sweep {} {} -q --threads 1 --json {}", image, args, piece(p.name)));
      if (r.status != 0) throw std::runtime_error("making merge input " + std::string(p.name) + ": " + r.err);
    }
    // and a plain run's report, the other JSON file rm46sim writes
    Cli r = rm46sim(fmt::format("{} -q --serial /dev/null --report {}", RM46_HELLO_ELF, piece("run")));
    if (r.status != 0) throw std::runtime_error("making merge input run: " + r.err);
  }
};
const auto* const kMergeEnv = ::testing::AddGlobalTestEnvironment(new MergeInputs);

const std::string kHello = RM46_HELLO_ELF;

INSTANTIATE_TEST_SUITE_P(
    Sweep, BadInput,
    ::testing::Values(
        BadCase{"unknown_function", "sweep " + kImage + " --function tanf", "unknown function 'tanf'"},
        BadCase{"function_not_in_image", "sweep " + kHello + " --function sinf", "has no function 'sinf'"},
        BadCase{"from_after_to", "sweep " + kImage + " --function sinf --from 0x40000000 --to 0x3F800000",
                "--from 0x40000000 is after --to 0x3F800000"},
        BadCase{"from_not_hex", "sweep " + kImage + " --function sinf --from 1.5", "--from 1.5"},
        BadCase{"shard_zero", "sweep " + kImage + " --function sinf --shard 0/4", "--shard 0/4"},
        BadCase{"shard_past_n", "sweep " + kImage + " --function sinf --shard 5/4", "--shard 5/4"},
        BadCase{"shard_no_slash", "sweep " + kImage + " --function sinf --shard 3", "--shard 3"},
        BadCase{"shard_empty", "sweep " + kImage + " --function sinf --from 0 --to 2 --shard 1/4",
                "--shard 1/4: 4 shards of 3 arguments leave 1 of them empty, shard 1 among them; use at most 3 shards\n"},
        BadCase{"shard_empty_one", "sweep " + kImage + " --function sinf --from 5 --to 5 --shard 1/2",
                "--shard 1/2: 2 shards of 1 argument leave 1 of them empty, shard 1 among them; use at most 1 shard\n"},
        BadCase{"shard_empty_warm", "sweep " + kImage + " --function sinf --state warm --from 0 --to 2 --shard 1/2",
                "--shard 1/2: 2 shards of 3 arguments in warm blocks of 4096 leave 1 of them empty, shard 1 among them; use at "
                "most 1 shard\n"},
        BadCase{"per_input_too_many", "sweep " + kImage + " --function sinf --per-input /dev/null",
                "--per-input: 4294967296 arguments"},
        BadCase{"step_zero", "sweep " + kImage + " --function sinf --step 0", "--step 0"},
        BadCase{"snapshot_before_the_stack", "sweep " + kImage + " --function sinf --from-symbol _c_int00",
                "at _c_int00 the stack pointer is 0x00000000, not in RAM: the stack is not set up there yet"},
        BadCase{"bare_hex_without_0x", "sweep " + kImage + " --function sinf --from 3F800000",
                "--from 3F800000: not a 32-bit pattern (hex with 0x, or decimal)"}),
    [](const auto& i) { return std::string(i.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Merge, BadInput,
    ::testing::Values(
        BadCase{"functions", "sweep-merge " + piece("a") + " " + piece("cos"), "different functions"},
        BadCase{"images", "sweep-merge " + piece("a") + " " + piece("flash"), "different images"},
        BadCase{"models", "sweep-merge " + piece("a") + " " + piece("simple"), "different timing models"},
        BadCase{"states", "sweep-merge " + piece("a") + " " + piece("warm"), "different states"},
        BadCase{"overlap", "sweep-merge " + piece("a") + " " + piece("overlap"), "overlap"},
        BadCase{"gap", "sweep-merge " + piece("a") + " " + piece("b") + " " + piece("gap"), "not adjacent"},
        BadCase{"not_a_result", "sweep-merge " + piece("a") + " " + std::string(RM46_BENCH_ELF), "not JSON"},
        BadCase{"missing", "sweep-merge " + piece("a") + " /nonexistent.json", "cannot read /nonexistent.json"},
        BadCase{"run_report", "sweep-merge " + piece("a") + " " + piece("run"),
                piece("run") + " is the report of a run (rm46sim --report), not a sweep result: sweep-merge adds up "
                               "the results that rm46sim sweep writes (--json)"},
        BadCase{"directory", "sweep-merge " + piece("a") + " " + kMerge.string(),
                kMerge.string() + " is a directory, not a sweep result"},
        BadCase{"output_is_an_input", "sweep-merge " + piece("a") + " " + piece("b") + " --json " + piece("b"),
                "--json " + piece("b") + " is one of the results to merge; refusing to overwrite it"}),
    [](const auto& i) { return std::string(i.param.name); });

// A result with one figure changed, merged with piece b: refused with status 2 naming the file and
// the field, whatever the other figures say.
struct Tampered {
  const char* name;
  std::function<void(nlohmann::json&)> change;
  std::string message;
};

void PrintTo(const Tampered& c, std::ostream* os) { *os << c.name; }

class MergeChecks : public ::testing::TestWithParam<Tampered> {};

// A bin of one call moved to `cycles` from the fastest bin, max/min and mean kept true.
void moveOneCall(nlohmann::json& j, uint64_t cycles) {
  auto& h = j["cycles"]["histogram"];
  std::string lo = h.begin().key();
  if (h[lo].get<uint64_t>() == 1) h.erase(lo);
  else h[lo] = h[lo].get<uint64_t>() - 1;
  h[std::to_string(cycles)] = 1;
}

TEST_P(MergeChecks, ABadFigureIsRefusedNamingTheFileAndTheField) {
  const Tampered& c = GetParam();
  nlohmann::json j = nlohmann::json::parse(slurp(piece("a")));
  c.change(j);
  fs::path bad = kMerge / fmt::format("tampered-{}.json", c.name);
  std::ofstream(bad) << j.dump(2);
  Cli r = rm46sim(fmt::format("sweep-merge {} {}", bad.string(), piece("b")));
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find(bad.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Merge, MergeChecks,
    ::testing::Values(
        Tampered{"max_below_a_bin", [](nlohmann::json& j) { moveOneCall(j, j["cycles"]["max"].get<uint64_t>() + 11); },
                 "cycles.max: "},
        Tampered{"min_above_a_bin", [](nlohmann::json& j) { j["cycles"]["min"] = j["cycles"]["min"].get<uint64_t>() + 1; },
                 "cycles.min: "},
        Tampered{"histogram_total_wraps_to_the_count",
                 [](nlohmann::json& j) {
                   j["cycles"]["histogram"]["1"] = uint64_t(1) << 63;
                   j["cycles"]["histogram"]["2"] = uint64_t(1) << 63;
                 },
                 "cycles.histogram: its calls add up past 2^64-1"},
        Tampered{"histogram_key_not_a_number", [](nlohmann::json& j) { j["cycles"]["histogram"]["-7"] = 1; },
                 "cycles.histogram.\"-7\": the key is not a whole number"},
        Tampered{"mean", [](nlohmann::json& j) { j["cycles"]["mean"] = j["cycles"]["mean"].get<double>() + 0.5; }, "cycles.mean: "},
        Tampered{"nan_above_count", [](nlohmann::json& j) { j["special"]["nan"] = j["count"].get<uint64_t>() + 1; },
                 "special.nan: 11 of 10 calls"},
        Tampered{"specials_above_count",
                 [](nlohmann::json& j) {
                   j["special"]["nan"] = 6;
                   j["special"]["infinite"] = 6;
                 },
                 "special: 12 NaN, infinite and out-of-domain arguments"},
        Tampered{"max_input_outside_the_range", [](nlohmann::json& j) { j["max_inputs"][0] = "0x40000000"; },
                 "max_inputs[0]: 0x40000000 is not an argument timed"},
        Tampered{"min_inputs_out_of_order", [](nlohmann::json& j) { j["min_inputs"] = {"0x3F800009", "0x3F800001"}; },
                 "min_inputs[1]: 0x3F800001 does not follow 0x3F800009"},
        Tampered{"negative_count", [](nlohmann::json& j) { j["count"] = -1; }, "count: -1 is not a whole number"},
        Tampered{"negative_calls_in_a_bin",
                 [](nlohmann::json& j) { j["cycles"]["histogram"]["1"] = -3; },
                 "cycles.histogram.\"1\": -3 is not a whole number"},
        Tampered{"negative_instructions", [](nlohmann::json& j) { j["instructions"] = -5; }, "instructions: -5 is not"},
        Tampered{"fewer_instructions_than_calls", [](nlohmann::json& j) { j["instructions"] = 3; }, "instructions: 3 for 10 calls"},
        Tampered{"instructions_wrap_when_added", [](nlohmann::json& j) { j["instructions"] = UINT64_MAX - 10; },
                 "instructions: its sum with the results before passes 2^64-1"},
        Tampered{"no_snapshot_symbol", [](nlohmann::json& j) { j.erase("from_symbol"); }, "not a sweep result: no field 'from_symbol'"},
        Tampered{"other_snapshot_symbol", [](nlohmann::json& j) { j["from_symbol"] = "other"; },
                 ": 'other' and 'main'"},
        Tampered{"step_zero", [](nlohmann::json& j) { j["step"] = "0x00000000"; }, "step: 0 is not a step"},
        Tampered{"wall_time_negative", [](nlohmann::json& j) { j["wall_seconds"] = -1.0; }, "wall_seconds: -1.0 is not"},
        Tampered{"count_not_the_range", [](nlohmann::json& j) { j["to"] = "0x3F80000A"; }, "count: 10, but"}),
    [](const auto& i) { return std::string(i.param.name); });

// A result with a bin far past any real count takes no memory for the cycles it does not hold.
TEST(Merge, AFarHistogramKeyTakesNoMemoryForTheEmptyBins) {
  nlohmann::json j = nlohmann::json::parse(slurp(piece("a")));
  const uint64_t far = 100'000'000;  // a dense histogram would hold 10^8 bins
  moveOneCall(j, far);
  auto& h = j["cycles"]["histogram"];
  uint64_t sum = 0, n = 0;
  for (const auto& [k, v] : h.items()) sum += std::stoull(k) * v.get<uint64_t>(), n += v.get<uint64_t>();
  std::map<uint64_t, uint64_t> bins;
  for (const auto& [k, v] : h.items()) bins[std::stoull(k)] = v.get<uint64_t>();
  j["cycles"]["max"] = far;
  j["cycles"]["min"] = bins.begin()->first;
  j["cycles"]["mean"] = double(sum) / double(n);
  j["max_inputs"] = {"0x3F800000"};
  j["min_inputs"] = nlohmann::json::array();
  for (uint32_t x = 0x3F800001; j["min_inputs"].size() < std::min<uint64_t>(16, bins.begin()->second); ++x)
    j["min_inputs"].push_back(fmt::format("0x{:08X}", x));
  fs::path far_ = kMerge / "far.json", out = kMerge / "far-merged.json";
  std::ofstream(far_) << j.dump(2);
  // The merge alone in a child, so that its peak memory is its own.
  pid_t pid = fork();
  if (pid == 0) {
    std::string err = (kMerge / "far-stderr").string();
    freopen(err.c_str(), "w", stderr);
    execl(RM46SIM, RM46SIM, "sweep-merge", far_.c_str(), piece("b").c_str(), "--json", out.c_str(), nullptr);
    _exit(127);
  }
  int st = 0;
  rusage ru{};
  ASSERT_EQ(wait4(pid, &st, 0, &ru), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << " " << slurp(kMerge / "far-stderr");
  EXPECT_LT(ru.ru_maxrss, 300 * 1024) << "kB at peak";
  nlohmann::json m = nlohmann::json::parse(slurp(out));
  EXPECT_EQ(m["cycles"]["max"], far);
  EXPECT_EQ(m["cycles"]["histogram"][std::to_string(far)], 1);
}

// Every result says at which symbol its snapshot was taken; a step copied from a result is taken
// as written there, as are decimal ones.
TEST(Merge, ResultsNameTheirSnapshotAndRangeOptionsTakeHexOrDecimal) {
  nlohmann::json a = nlohmann::json::parse(slurp(piece("a")));
  EXPECT_EQ(a["from_symbol"], "main");
  EXPECT_EQ(a["partial"], false);
  fs::path hex = kMerge / "hex.json", dec = kMerge / "dec.json";
  ASSERT_EQ(rm46sim(fmt::format("sweep {} --function arm_sin_f32 --from {} --to {} --step {} -q --json {}", kImage,
                                a["from"].get<std::string>(), a["to"].get<std::string>(), a["step"].get<std::string>(),
                                hex.string()))
                .status,
            0);
  ASSERT_EQ(rm46sim(fmt::format("sweep {} --function arm_sin_f32 --from {} --to {} --step 1 -q --json {}", kImage,
                                0x3F800000u, 0x3F800009u, dec.string()))
                .status,
            0);
  EXPECT_EQ(withoutWall(hex), withoutWall(piece("a")));
  EXPECT_EQ(withoutWall(dec), withoutWall(piece("a")));
}

// Outputs of a sweep that would overwrite its image or each other are refused before the run, and
// a link planted where a fixed temporary name would be is left alone.
TEST(Outputs, NeverOverwriteTheImageOrEachOtherNorFollowAPlantedLink) {
  const fs::path dir = kWork / fmt::format("outputs-{}", getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path image = dir / "image.elf";
  fs::copy_file(kImage, image);
  const std::string range = "--function arm_sin_f32 --from 0x3F800000 --to 0x3F800009 -q";
  struct Case {
    std::string outputs, message;
  } cases[] = {
      {"--json " + image.string(), "--json " + image.string() + " is the image itself"},
      {"--per-input " + (dir / "." / "image.elf").string(), "is the image itself"},
      {"--json " + (dir / "x").string() + " --per-input " + (dir / "x").string(), "--per-input " +
                                                                                     (dir / "x").string() +
                                                                                     " is also the file of --json"},
  };
  for (const Case& c : cases) {
    Cli r = rm46sim(fmt::format("sweep {} {} {}", image.string(), range, c.outputs));
    EXPECT_EQ(r.status, 2) << c.outputs << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(slurp(image), slurp(kImage)) << c.outputs;
  }
  EXPECT_FALSE(fs::exists(dir / "x"));
  const fs::path victim = dir / "victim", out = dir / "r.json";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, dir / "r.json.tmp");
  fs::create_symlink(victim, dir / "per.csv.tmp");
  Cli r = rm46sim(fmt::format("sweep {} {} --json {} --per-input {}", image.string(), range, out.string(),
                              (dir / "per.csv").string()));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_EQ(withoutWall(out), withoutWall(piece("a")));
  unsigned temporaries = 0;
  for (const auto& e : fs::directory_iterator(dir)) temporaries += e.path().filename().string().starts_with(".");
  EXPECT_EQ(temporaries, 0u) << "no temporary file left";
}

// Two sweeps writing one path at once: both succeed and the file is whole, the rows of one of them.
TEST(Outputs, TwoRunsOnOnePathLeaveTheWholeFileOfOne) {
  const fs::path dir = kWork / fmt::format("two-{}", getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string a = "--from 0x3F800000 --to 0x3F807FFF", b = "--from 0x40000000 --to 0x40003FFF";
  for (int round = 0; round < 3; ++round) {
    const fs::path csv = dir / "rows.csv", json = dir / "r.json";
    std::string cmd = fmt::format(
        "( {0} sweep {1} --function sinf {2} -q --threads 2 --per-input {3} --json {4} 2>{5}/a.err; echo $? >{5}/a.rc ) & "
        "( {0} sweep {1} --function sinf {6} -q --threads 2 --per-input {3} --json {4} 2>{5}/b.err; echo $? >{5}/b.rc ) & "
        "wait",
        RM46SIM, kImage, a, csv.string(), json.string(), dir.string(), b);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(slurp(dir / "a.rc"), "0\n") << slurp(dir / "a.err");
    EXPECT_EQ(slurp(dir / "b.rc"), "0\n") << slurp(dir / "b.err");
    std::vector<CsvRow> rows = readCsv(csv, false);
    ASSERT_TRUE(rows.size() == 0x8000 || rows.size() == 0x4000) << rows.size();
    const uint32_t first = rows.size() == 0x8000 ? 0x3F800000u : 0x40000000u;
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].input, first + i) << "row " << i;
    EXPECT_EQ(nlohmann::json::parse(slurp(json))["count"].get<uint64_t>() > 0, true);
  }
}

// SIGINT or SIGTERM end a sweep with status 8, a summary and a result marked partial: the ranges
// not timed listed, the count that of the calls made, the rows those calls. The merge refuses such
// a result unless asked, and then says the merged result is partial too.
TEST(Interrupted, LeavesAPartialResultThatTheMergeTakesOnlyWhenAsked) {
  const fs::path dir = kWork / fmt::format("interrupted-{}", getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  const uint32_t from = 0x3F000000u, to = 0x3FFFFFFFu;
  for (const char* sig : {"INT", "TERM"}) {
    const fs::path json = dir / fmt::format("{}.json", sig), csv = dir / fmt::format("{}.csv", sig),
                   err = dir / fmt::format("{}.err", sig);
    std::string cmd = fmt::format(
        "{} sweep {} --function sinf --from 0x{:08X} --to 0x{:08X} --threads 2 --json {} --per-input {} 2>{} & "
        "p=$!; sleep 1; kill -{} $p; wait $p",
        RM46SIM, kImage, from, to, json.string(), csv.string(), err.string(), sig);
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << sig;
    EXPECT_EQ(WEXITSTATUS(rc), 8) << sig << ": " << slurp(err);
    EXPECT_NE(slurp(err).find("interrupted (exit status 8) after "), std::string::npos) << slurp(err);
    EXPECT_NE(slurp(err).find("the result in " + json.string() + " is partial, not timed: 0x"), std::string::npos);
    nlohmann::json j = nlohmann::json::parse(slurp(json));
    EXPECT_EQ(j["partial"], true) << sig;
    ASSERT_FALSE(j["missing"].empty()) << sig;
    std::vector<std::pair<uint32_t, uint32_t>> missing;
    uint64_t notTimed = 0;
    for (const auto& m : j["missing"]) {
      missing.emplace_back(std::stoul(m[0].get<std::string>(), nullptr, 16), std::stoul(m[1].get<std::string>(), nullptr, 16));
      notTimed += missing.back().second - missing.back().first + 1;
    }
    const uint64_t count = j["count"];
    EXPECT_EQ(count + notTimed, uint64_t(to - from) + 1) << sig;
    EXPECT_GT(count, 0u) << sig;
    std::vector<CsvRow> rows = readCsv(csv, false);
    ASSERT_EQ(rows.size(), count) << sig;
    for (const CsvRow& row : rows)
      for (auto [lo, hi] : missing) ASSERT_FALSE(row.input >= lo && row.input <= hi) << fmt::format("0x{:08X}", row.input);
  }
  const fs::path part = dir / "INT.json", merged = dir / "merged.json", after = dir / "after.json";
  Cli refused = rm46sim(fmt::format("sweep-merge {}", part.string()));
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find(part.string() + " is a partial result"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--allow-partial"), std::string::npos) << refused.err;
  ASSERT_EQ(rm46sim(fmt::format("sweep {} --function sinf --from 0x40000000 --to 0x40000009 -q --json {}", kImage,
                                after.string()))
                .status,
            0);
  Cli ok = rm46sim(fmt::format("sweep-merge {} {} --allow-partial --json {}", after.string(), part.string(), merged.string()));
  ASSERT_EQ(ok.status, 0) << ok.err;
  nlohmann::json p = nlohmann::json::parse(slurp(part)), m = nlohmann::json::parse(slurp(merged));
  EXPECT_EQ(m["partial"], true);
  EXPECT_EQ(m["missing"], p["missing"]);
  EXPECT_EQ(m["to"], "0x40000009");
  EXPECT_EQ(m["count"].get<uint64_t>(), p["count"].get<uint64_t>() + 10);
}

// A call that does not return within its budget stops the sweep, naming the argument.
TEST(Budget, ACallOverItStopsTheSweepNamingTheArgument) {
  Cli r = rm46sim("sweep " + kImage + " --function arm_sin_f32 --from 0x3F800000 --to 0x3F8000FF --max-call-cycles 20 -q");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("arm_sin_f32(0x3F800000) did not return within 20 cycles (--max-call-cycles): it was at 0x"),
            std::string::npos)
      << r.err;
  // One cycle: the call's own length, not the board's clock
  r = rm46sim("sweep " + kImage + " --function sinf --from 0x3F800000 --to 0x3F800000 --max-call-cycles 1 -q");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("sinf(0x3F800000) did not return within 1 cycle (--max-call-cycles): it was at 0x"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("budget of 1"), std::string::npos) << r.err;
}

// The pieces a and b merge into the run over both.
TEST(Merge, AdjacentPiecesEqualOneRun) {
  fs::path one = kMerge / "one.json", merged = kMerge / "merged.json";
  ASSERT_EQ(rm46sim(fmt::format("sweep {} --function arm_sin_f32 --from 0x3F800000 --to 0x3F800013 -q --json {}",
                                kImage, one.string()))
                .status,
            0);
  ASSERT_EQ(rm46sim(fmt::format("sweep-merge {} {} --json {}", piece("b"), piece("a"), merged.string())).status, 0);
  EXPECT_EQ(withoutWall(one), withoutWall(merged));
}

}  // namespace
