// The sweep's accuracy figures against MPFR alone: every result of a sweep's --per-input rows
// judged here at 200 bits (sin, cos, and sinu/cosu for degrees), with the ulp of the exact value as
// the sweep's docs define it, and the counts, bins and largest errors compared with the JSON. Then
// the merge of the accuracy keys, and the refusal of a result whose accuracy figures disagree.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <mpfr.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path kWork = fs::path(SWEEPCMD_WORK_DIR) / fmt::format("accuracy-{}", getpid());

int run(const std::string& args, std::string* err = nullptr) {
  fs::create_directories(kWork);
  fs::path e = kWork / "stderr";
  int rc = std::system(fmt::format("{} {} >/dev/null 2>{}", RM46SIM, args, e.string()).c_str());
  if (err) {
    std::ifstream f(e);
    std::stringstream ss;
    ss << f.rdbuf();
    *err = ss.str();
  }
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

nlohmann::json load(const fs::path& p) {
  std::ifstream f(p);
  return nlohmann::json::parse(f);
}

enum class Fn { Sin, Cos, SinDeg, CosDeg };

// The figures of one class of arguments, as this test counts them.
struct Tally {
  uint64_t count = 0, correct = 0;
  std::map<std::string, uint64_t> bins, returned;
  double maxUlp = -1, maxAbs = -1;
  std::vector<std::pair<uint32_t, double>> ulps, abs;  // every argument's errors, for the first-argument checks
};

std::string kindOf(float y) {
  const char* sign = std::signbit(y) ? "-" : "+";
  if (std::isnan(y)) return "nan";
  if (std::isinf(y)) return std::string(sign) + "inf";
  if (y == 0) return std::string(sign) + "0";
  if (std::fpclassify(y) == FP_SUBNORMAL) return std::string(sign) + "subnormal";
  return std::string(sign) + "normal";
}

// The domains of firmware/include/arm_math.h, written out again.
std::string classOf(const std::string& fn, float x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "+inf" : "-inf";
  if (x == 0) return std::signbit(x) ? "-0" : "+0";
  if (std::fpclassify(x) == FP_SUBNORMAL) return "subnormal";
  if (fn == "arm_sin_f32" || fn == "arm_cos_f32")
    return x >= -105414360.0f && x <= 13493038080.0f ? "regular" : "out_of_domain";
  if (fn == "arm_sin_cos_f32") {
    volatile float sum = x + 179.0f;
    return x >= -179.0f && sum < 359.0f ? "regular" : "out_of_domain";
  }
  return "regular";
}

class Mpfr {
 public:
  Mpfr() { mpfr_inits2(200, x_, z_, d_, (mpfr_ptr)nullptr); }
  ~Mpfr() { mpfr_clears(x_, z_, d_, (mpfr_ptr)nullptr); }

  // Adds one result of a finite argument.
  void judge(Fn f, float x, float y, uint32_t arg, Tally& t) {
    ++t.count;
    ++t.returned[kindOf(y)];
    mpfr_set_flt(x_, x, MPFR_RNDN);
    // Toward zero: z = 1 - 1e-80 stays below 1, in the binade that gives its ulp.
    int inexact = f == Fn::Sin   ? mpfr_sin(z_, x_, MPFR_RNDZ)
                  : f == Fn::Cos ? mpfr_cos(z_, x_, MPFR_RNDZ)
                  : f == Fn::SinDeg ? mpfr_sinu(z_, x_, 360, MPFR_RNDZ)
                                    : mpfr_cosu(z_, x_, 360, MPFR_RNDZ);
    if (!std::isfinite(y)) {
      ++t.bins["not_finite"];
      return;
    }
    // ulp(z) = 2^(max(e, -125) - 24), 2^(e-1) <= |z| < 2^e
    long e = mpfr_zero_p(z_) ? -125 : std::max<long>(mpfr_get_exp(z_), -125);
    mpfr_set_flt(d_, y, MPFR_RNDN);
    mpfr_sub(d_, d_, z_, MPFR_RNDN);
    mpfr_abs(d_, d_, MPFR_RNDN);
    double abs = mpfr_get_d(d_, MPFR_RNDN);
    mpfr_mul_2si(d_, d_, 24 - e, MPFR_RNDN);
    double ulps = mpfr_get_d(d_, MPFR_RNDN);
    std::string bin;
    if (mpfr_zero_p(d_)) bin = inexact ? "0.5" : "0";  // inexact: below what 200 bits resolve
    else if (mpfr_cmp_d(d_, 0.5) <= 0) bin = "0.5";
    else {
      bin = "larger";
      for (int j = 0; j <= 32; ++j)
        if (mpfr_cmp_d(d_, std::ldexp(1.0, j)) <= 0) {
          bin = std::to_string(uint64_t(1) << j);
          break;
        }
    }
    ++t.bins[bin];
    // correctly rounded: the nearest binary32 value (a zero of either sign for an exact zero)
    float rn = mpfr_get_flt(z_, MPFR_RNDN);
    if (y == rn && (inexact || mpfr_cmp_d(z_, y) == 0)) ++t.correct;
    t.maxUlp = std::max(t.maxUlp, ulps);
    t.maxAbs = std::max(t.maxAbs, abs);
    t.ulps.emplace_back(arg, ulps);
    t.abs.emplace_back(arg, abs);
  }

 private:
  mpfr_t x_, z_, d_;
};

struct Row {
  uint32_t x, y, cos;
};

std::vector<Row> readRows(const fs::path& p, bool degrees) {
  std::ifstream f(p);
  std::string line;
  std::getline(f, line);
  std::vector<Row> rows;
  while (std::getline(f, line)) {
    Row r{};
    unsigned long cycles;
    if (degrees) std::sscanf(line.c_str(), "0x%8X,0x%8X,0x%8X,%lu", &r.x, &r.y, &r.cos, &cycles);
    else std::sscanf(line.c_str(), "0x%8X,0x%8X,%lu", &r.x, &r.y, &cycles);
    rows.push_back(r);
  }
  return rows;
}

uint32_t bitsOf(const nlohmann::json& v) { return uint32_t(std::stoul(v.get<std::string>().substr(2), nullptr, 16)); }

// The sweep's largest error: within 1e-9 (or 1e-30 ulps, below what 200 bits resolve at tiny
// arguments) of this test's, at an argument whose error this test finds as large.
void expectWorst(const nlohmann::json& j, const char* key, double max,
                 const std::vector<std::pair<uint32_t, double>>& errors, const std::string& what) {
  if (max < 0) {
    EXPECT_TRUE(j.is_null()) << what;
    return;
  }
  ASSERT_FALSE(j.is_null()) << what;
  const double tolerance = max * 1e-9 + 1e-30;
  EXPECT_NEAR(j[key].get<double>(), max, tolerance) << what;
  uint32_t at = bitsOf(j["input"]);
  auto it = std::find_if(errors.begin(), errors.end(), [&](const auto& p) { return p.first == at; });
  ASSERT_NE(it, errors.end()) << what << ": " << j.dump();
  EXPECT_NEAR(it->second, max, tolerance) << what << ": the error at " << j["input"];
}

struct Case {
  const char* fn;
  const char* range;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.fn << " " << c.range; }

class AgainstMpfr : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstMpfr, EveryFigureOfEveryClass) {
  const Case c = GetParam();
  const std::string fn = c.fn;
  const bool degrees = fn == "arm_sin_cos_f32";
  const std::string tag = fmt::format("{}-{}", fn, std::hash<std::string>{}(c.range));
  fs::path csv = kWork / (tag + ".csv"), json = kWork / (tag + ".json");
  std::string err;
  ASSERT_EQ(run(fmt::format("sweep {} --function {} {} --threads 4 -q --per-input {} --json {}", RM46_BENCH_ELF, fn,
                            c.range, csv.string(), json.string()),
                &err),
            0)
      << err;
  const nlohmann::json acc = load(json)["accuracy"];
  std::vector<Fn> fns = degrees ? std::vector{Fn::SinDeg, Fn::CosDeg}
                                : std::vector{fn.find("cos") != std::string::npos ? Fn::Cos : Fn::Sin};
  Mpfr m;
  for (size_t o = 0; o < fns.size(); ++o) {
    const std::string key = fns[o] == Fn::Sin || fns[o] == Fn::SinDeg ? "sin" : "cos";
    std::map<std::string, Tally> tallies;
    for (const Row& r : readRows(csv, degrees)) {
      const float x = std::bit_cast<float>(r.x), y = std::bit_cast<float>(o == 0 ? r.y : r.cos);
      Tally& t = tallies[classOf(fn, x)];
      if (std::isfinite(x)) {
        m.judge(fns[o], x, y, r.x, t);
      } else {  // the exact value is NaN: only what came back counts
        ++t.count;
        ++t.returned[kindOf(y)];
        t.correct += std::isnan(y);
      }
    }
    for (const char* cls : {"regular", "nan", "+inf", "-inf", "+0", "-0", "subnormal", "out_of_domain"}) {
      const std::string what = fmt::format("{} {} {} {}", fn, c.range, key, cls);
      const nlohmann::json& j = acc[key][cls];
      const Tally& t = tallies[cls];
      EXPECT_EQ(j["count"], t.count) << what;
      EXPECT_EQ(j["correctly_rounded"], t.correct) << what;
      EXPECT_EQ((j["ulp_histogram"].get<std::map<std::string, uint64_t>>()), t.bins) << what;
      EXPECT_EQ((j["returned"].get<std::map<std::string, uint64_t>>()), t.returned) << what;
      expectWorst(j["max_ulp"], "ulps", t.maxUlp, t.ulps, what + " max_ulp");
      expectWorst(j["max_abs"], "error", t.maxAbs, t.abs, what + " max_abs");
    }
  }
}

// About 4000 arguments over every exponent, and dense runs where the reference is delicate: tiny
// arguments (sin x just below x, cos x just below 1), around 1, and for degrees around 30 and 180
// (exact values) and 90 (the sine near 1).
constexpr const char* kSpread = "--from 0x00000000 --to 0xFFFFFFFF --step 1048561";
INSTANTIATE_TEST_SUITE_P(
    Routines, AgainstMpfr,
    ::testing::Values(Case{"sinf", kSpread}, Case{"cosf", kSpread}, Case{"arm_sin_f32", kSpread},
                      Case{"arm_cos_f32", kSpread}, Case{"arm_sin_cos_f32", kSpread},
                      Case{"sinf", "--from 0x39FFFC00 --to 0x3A000400"}, Case{"cosf", "--from 0x39FFFC00 --to 0x3A000400"},
                      Case{"arm_sin_f32", "--from 0x00000000 --to 0x00000800"},
                      Case{"arm_sin_f32", "--from 0x38FFFC00 --to 0x39000400"},
                      Case{"arm_cos_f32", "--from 0xB8FFFC00 --to 0xB9000400"},
                      Case{"arm_cos_f32", "--from 0x3FC90800 --to 0x3FC91400"},
                      Case{"arm_sin_cos_f32", "--from 0x41EFFC00 --to 0x41F00400"},
                      Case{"arm_sin_cos_f32", "--from 0x42B3FC00 --to 0x42B40400"},
                      Case{"arm_sin_cos_f32", "--from 0x4333FC00 --to 0x43340400"},
                      Case{"arm_sin_cos_f32", "--from 0x80000000 --to 0x80000800"}));

// Shards of a sweep whose result has two outputs: the merged accuracy equals one run's.
TEST(AccuracyMerge, ShardsMergedEqualOneRun) {
  const std::string sweep = fmt::format("sweep {} --function arm_sin_cos_f32 --from 0x3A000000 --to 0xC3000000 "
                                        "--step 65521 --threads 2 -q",
                                        RM46_BENCH_ELF);
  fs::path one = kWork / "acc-one.json", merged = kWork / "acc-merged.json";
  ASSERT_EQ(run(fmt::format("{} --json {}", sweep, one.string())), 0);
  std::string parts;
  for (int k = 1; k <= 3; ++k) {
    fs::path p = kWork / fmt::format("acc-{}.json", k);
    ASSERT_EQ(run(fmt::format("{} --shard {}/3 --json {}", sweep, k, p.string())), 0);
    EXPECT_NE(load(p)["accuracy"], load(one)["accuracy"]) << "shard " << k << " is not a part";
    parts = p.string() + " " + parts;
  }
  ASSERT_EQ(run(fmt::format("sweep-merge {} --json {}", parts, merged.string())), 0);
  EXPECT_EQ(load(merged)["accuracy"], load(one)["accuracy"]);
}

// A result whose accuracy figures do not add up is refused, naming the field.
TEST(AccuracyMerge, RefusesFiguresThatDisagree) {
  fs::path one = kWork / "acc-small.json";
  ASSERT_EQ(run(fmt::format("sweep {} --function arm_sin_f32 --from 0x3F000000 --to 0x3F0000FF -q --threads 1 --json {}",
                            RM46_BENCH_ELF, one.string())),
            0);
  const nlohmann::json good = load(one);
  struct Tamper {
    const char* field;
    std::function<void(nlohmann::json&)> edit;
  };
  const Tamper cases[] = {
      {"accuracy.sin.regular.returned", [](nlohmann::json& j) { j["accuracy"]["sin"]["regular"]["count"] = 1; }},
      {"accuracy.sin.regular.ulp_histogram",
       [](nlohmann::json& j) { j["accuracy"]["sin"]["regular"]["ulp_histogram"]["0.5"] = 3; }},
      {"accuracy.sin.regular.ulp_histogram", [](nlohmann::json& j) { j["accuracy"]["sin"]["regular"]["ulp_histogram"]["3"] = 0; }},
      {"accuracy.sin.finite_in_domain",
       [](nlohmann::json& j) { j["accuracy"]["sin"]["regular"]["max_ulp"]["ulps"] = 7.5; }},
      {"accuracy.sin.regular.max_ulp.input",
       [](nlohmann::json& j) { j["accuracy"]["sin"]["regular"]["max_ulp"]["input"] = "12"; }},
      {"accuracy", [](nlohmann::json& j) { j["accuracy"].erase("sin"); }},
  };
  for (const Tamper& t : cases) {
    nlohmann::json j = good;
    t.edit(j);
    fs::path bad = kWork / "acc-bad.json";
    std::ofstream(bad) << j.dump(1);
    std::string err;
    EXPECT_EQ(run(fmt::format("sweep-merge {} --json {}", bad.string(), (kWork / "acc-out.json").string()), &err), 2)
        << t.field;
    EXPECT_NE(err.find(t.field), std::string::npos) << t.field << ": " << err;
  }
}

namespace stride {

struct Row3 {
  uint32_t x, y, cos;
  uint64_t cycles;
  bool operator==(const Row3&) const = default;
};

std::vector<Row3> rowsOf(const fs::path& p, bool degrees) {
  std::ifstream f(p);
  std::string line;
  std::getline(f, line);
  std::vector<Row3> v;
  while (std::getline(f, line)) {
    Row3 r{};
    if (degrees) std::sscanf(line.c_str(), "0x%8X,0x%8X,0x%8X,%lu", &r.x, &r.y, &r.cos, &r.cycles);
    else std::sscanf(line.c_str(), "0x%8X,0x%8X,%lu", &r.x, &r.y, &r.cycles);
    v.push_back(r);
  }
  return v;
}

// A stride sweep (what CI runs) against the full sweep of the same range: every row the stride
// gives is the full run's row for that argument, and its figures are those of the full run's rows
// at the stride's arguments.
TEST(Stride, FiguresEqualTheFullRunsOnTheSameArguments) {
  for (const char* fn : {"sinf", "arm_sin_cos_f32"}) {
    const bool degrees = std::string(fn) == "arm_sin_cos_f32";
    const uint32_t from = 0xC2C7F000, to = 0xC2C82FFF, step = 7;
    fs::path full = kWork / fmt::format("full-{}.csv", fn), part = kWork / fmt::format("stride-{}.csv", fn),
             json = kWork / fmt::format("stride-{}.json", fn);
    ASSERT_EQ(run(fmt::format("sweep {} --function {} --from {:#x} --to {:#x} --threads 4 -q --per-input {} --json {}",
                              RM46_BENCH_ELF, fn, from, to, full.string(), (kWork / "full.json").string())),
              0);
    ASSERT_EQ(run(fmt::format("sweep {} --function {} --from {:#x} --to {:#x} --step {} --threads 3 -q --per-input {} "
                              "--json {}",
                              RM46_BENCH_ELF, fn, from, to, step, part.string(), json.string())),
              0);
    std::vector<Row3> all = rowsOf(full, degrees), some = rowsOf(part, degrees), picked;
    ASSERT_EQ(all.size(), size_t(to - from + 1));
    for (size_t i = 0; i < all.size(); i += step) picked.push_back(all[i]);
    EXPECT_EQ(some, picked) << fn;
    // The figures of the picked rows, counted here.
    const nlohmann::json j = load(json);
    std::map<std::string, uint64_t> hist;
    for (const Row3& r : picked) ++hist[std::to_string(r.cycles)];
    EXPECT_EQ((j["cycles"]["histogram"].get<std::map<std::string, uint64_t>>()), hist) << fn;
    Mpfr m;
    Tally t;
    for (const Row3& r : picked) m.judge(degrees ? Fn::SinDeg : Fn::Sin, std::bit_cast<float>(r.x), std::bit_cast<float>(r.y), r.x, t);
    EXPECT_EQ(j["accuracy"]["sin"]["regular"]["count"], t.count) << fn;
    EXPECT_EQ(j["accuracy"]["sin"]["regular"]["correctly_rounded"], t.correct) << fn;
    EXPECT_EQ((j["accuracy"]["sin"]["regular"]["ulp_histogram"].get<std::map<std::string, uint64_t>>()), t.bins) << fn;
  }
}

}  // namespace stride

}  // namespace
