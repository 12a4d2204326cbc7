// rm46_calib.elf on the simulator and rm46bench calibrate on its captures: the simulator's own
// capture fits to the defaults (and that file changes no count of the benchmark image), a capture
// made with one parameter changed fits back to that value for every parameter the image isolates,
// disagreements no value removes are model errors, and bad captures are refused naming the line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "board/simulator.hpp"
#include "calibrate.hpp"
#include "timing/r4f/params.hpp"

namespace rm46bench {
namespace {

namespace fs = std::filesystem;
const std::string kImage = std::string(RM46_FIRMWARE_DIR) + "/rm46_calib.elf";

// The image's serial output on the simulator with these overrides.
std::string captureBytes(const Overrides& o = {}) {
  rm46::sim::Options opts;
  opts.timingParams = o;
  rm46::sim::Simulator s(kImage, opts);
  EXPECT_EQ(s.run().exitStatus, 0);
  return std::string(s.serialBytes().begin(), s.serialBytes().end());
}

const ModelRun& model() {
  static const ModelRun run = simulatorRun(kImage);
  return run;
}

long long valueIn(const Overrides& o, const std::string& name) {
  for (const auto& [n, v] : o)
    if (n == name) return v;
  ADD_FAILURE() << name << " not in the parameters file";
  return -1;
}

const rm46::timing::r4f::ParamInfo& paramInfo(const std::string& name) {
  for (const auto& p : rm46::timing::r4f::paramTable())
    if (p.name == name) return p;
  throw std::logic_error(name);
}

TEST(Calibrate, OwnCaptureFitsTheDefaultsAndTheFileChangesNothing) {
  const Calibration c = calibrate(parseCalibCapture(captureBytes()), model());
  EXPECT_TRUE(c.errors.empty()) << calibrationTable(c);
  ASSERT_FALSE(c.params.empty());
  for (const auto& [name, v] : c.params) EXPECT_EQ(v, paramInfo(name).def) << name;
  for (const CalibRow& r : c.rows) EXPECT_EQ(r.board, r.model) << r.sequence;

  // The written file, given to a run of the benchmark image: the same output and cycles.
  const std::string path = ::testing::TempDir() + "calib_own_params.json";
  std::ofstream(path) << paramsJson(c.params);
  auto bench = [](const rm46::timing::ParamOverrides& o) {
    rm46::sim::Options opts;
    opts.timingParams = o;
    rm46::sim::Simulator s(std::string(RM46_FIRMWARE_DIR) + "/rm46_bench.elf", opts);
    s.run();
    return std::pair{std::string(s.serialBytes().begin(), s.serialBytes().end()), s.cycles()};
  };
  EXPECT_EQ(bench(rm46::timing::r4f::readParamsFile(path)), bench({}));
}

// Every parameter a sequence determines, changed by one step.
std::vector<std::pair<std::string, long long>> changes() {
  std::vector<std::pair<std::string, long long>> v;
  for (const SequenceInfo& s : calibSequences()) {
    if (!*s.parameter) continue;
    bool seen = false;
    for (const auto& [n, x] : v) seen |= n == s.parameter;
    if (seen) continue;
    const auto& p = paramInfo(s.parameter);
    v.emplace_back(s.parameter, p.hi == 1 ? 1 - p.def : p.def + 1 <= p.hi ? p.def + 1 : p.def - 1);
    if (p.def - 1 >= p.lo && p.hi > 1) v.emplace_back(s.parameter, p.def - 1);
  }
  return v;
}

class FitsBack : public ::testing::TestWithParam<std::pair<std::string, long long>> {};

TEST_P(FitsBack, ToTheValueTheCaptureWasMadeWith) {
  const auto& [name, value] = GetParam();
  const Calibration c = calibrate(parseCalibCapture(captureBytes({{name, value}})), model());
  EXPECT_TRUE(c.errors.empty()) << calibrationTable(c);
  for (const auto& [n, v] : c.params) EXPECT_EQ(v, n == name ? value : paramInfo(n).def) << n << "\n" << calibrationTable(c);
  EXPECT_EQ(valueIn(c.params, name), value);
}

INSTANTIATE_TEST_SUITE_P(EachParameter, FitsBack, ::testing::ValuesIn(changes()), [](const auto& i) {
  std::string n = i.param.first + (i.param.second < paramInfo(i.param.first).def ? "_down" : "_up");
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// A capture's lines (without check fields) framed again: checks, closing count and CRC.
std::string frame(const std::vector<std::string>& texts) {
  std::string out, body;
  auto add = [&](const std::string& t) {
    char check[8];
    std::snprintf(check, sizeof check, "%04x", static_cast<unsigned>(crc32Of(t) & 0xFFFFu));
    return t + " *" + check + "\n\r";
  };
  for (const std::string& t : texts) body += add(t);
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(crc32Of(body)));
  return body + add("END lines=" + std::to_string(texts.size()) + " crc=" + crc);
}

// The texts of a capture's lines before its closing line.
std::vector<std::string> texts(const std::string& bytes) {
  std::vector<std::string> t;
  std::istringstream in(bytes);
  for (std::string l; std::getline(in, l, '\r');) {
    if (l.empty()) continue;
    l = l.substr(0, l.size() - 1);  // the '\n'
    l = l.substr(0, l.rfind(" *"));
    if (l.starts_with("END ")) break;
    t.push_back(l);
  }
  return t;
}

// The line of a sequence with its total raised by `cycles` (per= kept in step).
std::vector<std::string> slower(std::vector<std::string> t, const std::string& sequence, unsigned cycles) {
  for (std::string& l : t) {
    if (!l.starts_with("S " + sequence + " ")) continue;
    unsigned total = 0, base = 0;
    std::sscanf(l.c_str() + l.find("total="), "total=%u base=%u", &total, &base);
    total += cycles;
    const unsigned h = ((total - base) * 100 + 32) / 64;
    l = "S " + sequence + " total=" + std::to_string(total) + " base=" + std::to_string(base) +
        " per=" + std::to_string(h / 100) + "." + (h % 100 < 10 ? "0" : "") + std::to_string(h % 100);
  }
  return t;
}

TEST(Calibrate, DisagreementsNoValueRemovesAreModelErrors) {
  const std::vector<std::string> own = texts(captureBytes());
  ASSERT_EQ(frame(own), captureBytes());  // the test's framing is the image's
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* error;  // a fragment of the model error
  } cases[] = {
      {"a rule without a parameter", slower(own, "branch_predicted", 640), "branch_predicted"},
      // VADD and VMUL share one class: a board on which they differ has no single value.
      {"one class, two figures", slower(own, "vadd_chain", 8 * 64), "no value of kFpTiming.AddMul.toEarly"},
  };
  for (const Case& k : cases) {
    const Calibration c = calibrate(parseCalibCapture(frame(k.lines)), model());
    std::string all;
    for (const std::string& e : c.errors) all += e + "\n";
    EXPECT_NE(all.find(k.error), std::string::npos) << k.what << "\n" << calibrationTable(c);
  }
}

struct Bad {
  const char* what;
  std::string bytes;
  std::string message;  // the start of the refusal after "refused capture from FILE: "
};

std::vector<Bad> badCaptures() {
  const std::string own = captureBytes();
  std::vector<std::string> t = texts(own);
  std::string garbled = own;
  garbled[garbled.find("S vadd_chain") + 3] = 'x';
  std::vector<std::string> moved = t;
  moved[5] = moved[5].substr(0, moved[5].find(" per=")) + " per=99.00";
  std::vector<std::string> other = t;
  other[0].replace(other[0].find("build=") + 6, 8, "00000000");
  std::vector<std::string> swapped = t;
  std::swap(swapped[3], swapped[4]);
  // Line numbers from 1 (the header); the cut falls inside a line.
  const std::string cut = own.substr(0, own.size() / 2);
  const size_t cutLine = std::count(cut.begin(), cut.end(), '\r') + 1;
  size_t vadd = 0;
  while (!t[vadd].starts_with("S vadd_chain")) ++vadd;
  auto at = [](size_t n) { return "line " + std::to_string(n) + ": "; };
  return {
      {"truncated", cut, at(cutLine) + "incomplete"},
      {"garbled", garbled, at(vadd + 1) + "garbled: check"},
      {"per inconsistent", frame(moved), "line 6: per=99.00 but total="},
      {"another image", "RM46SWEEP format=1 build=1 cpu_hz=1 *0000\n\r", "line 1: no header line (\"RM46CALIB"},
      {"another build", frame(other), "line 1: build=00000000, but the image run on the simulator is build"},
      {"sequences in another order", frame(swapped), "line 4: "},
      {"two captures", own + own, at(t.size() + 2) + "a second capture starts"},
  };
}

TEST(Calibrate, BadCapturesAreRefusedNamingTheLine) {
  fs::create_directories(CALIB_TEST_WORK_DIR);
  for (const Bad& b : badCaptures()) {
    const std::string in = std::string(CALIB_TEST_WORK_DIR) + "/bad.txt", out = std::string(CALIB_TEST_WORK_DIR) + "/p.json",
                      err = std::string(CALIB_TEST_WORK_DIR) + "/err.txt";
    std::ofstream(in, std::ios::binary) << b.bytes;
    fs::remove(out);
    const std::string cmd = std::string(RM46BENCH) + " calibrate " + in + " --params " + out + " >/dev/null 2>" + err;
    const int status = std::system(cmd.c_str());
    std::ifstream e(err);
    const std::string said((std::istreambuf_iterator<char>(e)), {});
    EXPECT_EQ(WEXITSTATUS(status), 1) << b.what << ": " << said;
    EXPECT_NE(said.find("refused capture from " + in + ": " + b.message), std::string::npos) << b.what << ": " << said;
    EXPECT_FALSE(fs::exists(out)) << b.what << ": a refused capture writes no parameters";
  }
}

}  // namespace
}  // namespace rm46bench
