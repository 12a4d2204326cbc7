// The sweep image on the simulated board, read by rm46bench from the simulator's pseudo-terminal:
// its accuracy figures against the host build of the table routines over the same inputs, its
// cycle figures against the simulator's record of every bracket, the reader's refusals, the plots.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "arm_math.h"
#include "capture.hpp"
#include "report.hpp"
#include "sweep_inputs.hpp"

namespace fs = std::filesystem;
using rm46bench::Results;
using rm46bench::Row;

namespace {

// Shared by all the tests and kept between runs, so tests use file names of their own and clear a
// directory first where leftovers would get in the way.
const fs::path kWork = fs::path(SWEEP_TEST_WORK_DIR);

// The same run seen from two sides: capture holds the bytes the image sent and results what the
// reader made of them, while report is the simulator's own JSON record, against which the cycle
// figures are checked.
struct SimRun {
  std::string capture;
  nlohmann::json report;
  Results results;
};

// rm46sim IMAGE --serial pty, its pseudo-terminal read the way a board's USB port is read.
SimRun runOnPty(const std::string& image) {
  fs::create_directories(kWork);
  const fs::path reportFile = kWork / (fs::path(image).stem().string() + ".report.json");
  // Carries the simulator's stderr to the test, which needs it twice: for the name of the
  // pseudo-terminal and for the text of a failure.
  int err[2];
  if (pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    close(err[0]);
    close(err[1]);
    execl(RM46SIM, RM46SIM, image.c_str(), "--serial", "pty", "--max-cycles", "3e10", "--report",
          reportFile.c_str(), "--quiet", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without flushing the stdio buffers copied from
    // the parent; the status 127 then fails the check after waitpid.
    _exit(127);
  }
  // The parent must give up its copy of the write end. Otherwise read would not report end of file
  // when the simulator exits, and the loops on err[0] would block forever.
  close(err[1]);
  // The first line names the pseudo-terminal; open it at once.
  std::string said;
  // The matches point into `said`, so m[1] has to be used before anything more is appended to it.
  std::smatch m;
  // The closing semicolon is part of the pattern because the text arrives byte by byte: without
  // it, "/dev/p" would already match before the rest of the name had been read.
  const std::regex path("serial port on (/dev/[^;\\s]+);");
  char ch;
  while (!std::regex_search(said, m, path) && read(err[0], &ch, 1) == 1) said += ch;
  SimRun run;
  try {
    if (m.empty()) throw std::runtime_error("rm46sim named no pseudo-terminal: " + said);
    run.capture = rm46bench::readDevice(m[1], 30, 20);
  } catch (...) {
    // The child is ended and reaped before the exception goes on, so a failed read leaves neither
    // a running simulator nor a zombie process.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(err[0]);
    throw;
  }
  while (read(err[0], &ch, 1) == 1) said += ch;
  // The loop above has emptied the pipe to its end first. A simulator blocked on a full pipe could
  // not exit, and waitpid would wait for it without end.
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Catches a failed exec, a non-zero stop status and death by a signal alike; WEXITSTATUS means
  // something only after a normal exit, hence the order of the two tests.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("rm46sim on " + image + " failed: " + said);
  // Read only after the process has ended, when the report can no longer be half written.
  std::ifstream(reportFile) >> run.report;
  run.results = rm46bench::parseCapture(run.capture);
  return run;
}

// One run for all tests; a failed run fails each of them with its reason instead of running again.
const SimRun& ramRun() {
  // Declared before `run`, because the initialiser of `run` writes to it.
  static std::string failure;
  static const SimRun run = [] {
    try {
      return runOnPty(std::string(RM46_FIRMWARE_DIR) + "/rm46_sweep.elf");
    } catch (const std::exception& e) {
      // The exception is kept as text and the lambda returns normally, so the static counts as
      // initialised. If the exception left the initialiser, C++ would run it again on the next
      // call.
      failure = e.what();
      return SimRun{};
    }
  }();
  if (!failure.empty()) throw std::runtime_error("the sweep run failed: " + failure);
  return run;
}

// ---------------------------------------------------------------------------------------------
// The host build over the same inputs

using Radian = float32_t (*)(float32_t);

// The largest errors begin at -1, below any real error, so the first point scored replaces them
// even when its error is exactly 0, and the inputs absAt and ulpAt are then those of real points.
struct HostWorst {
  double abs = -1, ulp = -1;
  float absAt = 0, ulpAt = 0;
};

// The spacing of single-precision numbers at ref, found from its exponent. For 1.0 the exponent is
// 0 and the result 2^-23; for 0.75 it is -1 and the result 2^-24. Zero and anything below 2^-126
// get 2^-149, the constant spacing of the subnormal range.
double ulpOf(double ref) {
  const int e = ref == 0 ? -126 : std::max(std::ilogb(ref), -126);
  return std::ldexp(1.0, e - 23);
}

// Adds one point to the running maxima. The float result widens to double exactly, so err carries
// no rounding of y. The comparisons are strict: among equal errors the first input met is kept,
// which makes the order of the points part of the result. binErr is raised, not replaced, so
// several outputs can share one bin.
void score(HostWorst& w, float x, float y, double ref, double& binErr) {
  const double err = std::fabs(double{y} - ref);
  const double ulps = err / ulpOf(ref);
  if (err > w.abs) w.abs = err, w.absAt = x;
  if (ulps > w.ulp) w.ulp = ulps, w.ulpAt = x;
  binErr = std::max(binErr, err);
}

// The printed figure (3 decimals in the mantissa) of a host value.
double printed(double v) {
  // For example, 0.000123456 becomes "1.235e-04" and is read back as 0.0001235. Passing the host
  // value through the same rounding lets it be compared with the parsed capture by plain equality,
  // without a tolerance.
  char text[32];
  std::snprintf(text, sizeof text, "%.3e", v);
  return std::strtod(text, nullptr);
}

void expectSameWorst(const Row& row, const std::string& output, const HostWorst& w) {
  SCOPED_TRACE(row.routine + " " + row.cls + " " + output);
  // Must come before at(), which would throw for an output the row lacks. The assertion leaves
  // this function only; the calling test goes on with its next class.
  ASSERT_TRUE(row.errors.count(output));
  const rm46bench::Worst& t = row.errors.at(output);
  EXPECT_EQ(t.abs, printed(w.abs));
  // Unlike the errors, the inputs do not go through printed(): the captured number, narrowed to
  // float, must be the very input at which the host found its maximum.
  EXPECT_EQ(static_cast<float>(t.absAt), w.absAt);
  EXPECT_EQ(t.ulp, printed(w.ulp));
  EXPECT_EQ(static_cast<float>(t.ulpAt), w.ulpAt);
}

// The reference points into r.rows, so r must outlive it. A missing row throws, which googletest
// turns into a failure of the test with this text.
const Row& rowOf(const Results& r, const std::string& routine, const std::string& cls) {
  for (const Row& row : r.rows)
    if (row.routine == routine && row.cls == cls) return row;
  throw std::runtime_error("no row " + routine + " " + cls);
}

TEST(SweepHost, RadianTableRoutinesHaveTheHostBuildsLargestErrorsAtTheSameInputs) {
  const Results& r = ramRun().results;
  // Pairs each single-precision routine with its double-precision reference. The type of the
  // member ref picks the double overload of std::sin and std::cos.
  const struct {
    const char* name;
    Radian f;
    double (*ref)(double);
  } routines[] = {{"arm_sin_f32", arm_sin_f32, std::sin}, {"arm_cos_f32", arm_cos_f32, std::cos}};
  for (const auto& rt : routines) {
    for (const sweep::InputClass& c : sweep::kRadianClasses) {
      const Row& row = rowOf(r, rt.name, c.name);
      // Checked ahead of the scored test, since classes without scores are timed too and must have
      // their full number of points.
      EXPECT_EQ(row.n, sweep::points(c));
      if (!c.scored) {
        EXPECT_TRUE(row.errors.empty() && row.bins.empty()) << rt.name << " " << c.name << " is not scored";
        continue;
      }
      HostWorst w;
      std::vector<double> binErr(sweep::kBins, 0.0);
      std::vector<unsigned> binN(sweep::kBins, 0);
      // Walks the points in the order the shared input definitions give. That order decides which
      // input is reported when two have the same error. The index from binOf is used unchecked, so
      // it must stay below sweep::kBins.
      sweep::forEachPoint(c, [&](float x) {
        const uint32_t b = sweep::binOf(c, x);
        ++binN[b];
        score(w, x, rt.f(x), rt.ref(x), binErr[b]);
      });
      // Wrapping one side in std::string compares the characters; two plain literals would be
      // compared by address.
      expectSameWorst(row, rt.name == std::string("arm_sin_f32") ? "sin" : "cos", w);
      for (uint32_t b = 0; b < sweep::kBins; ++b) {
        EXPECT_EQ(row.bins[b].n, binN[b]) << rt.name << " " << c.name << " bin " << b;
        EXPECT_EQ(row.bins[b].err, printed(binErr[b])) << rt.name << " " << c.name << " bin " << b;
      }
    }
  }
}

// One call gives both outputs, so they are scored into separate maxima, ws and wc, but into one
// set of bins.
TEST(SweepHost, DegreeRoutineHasTheHostBuildsLargestErrorsOfBothOutputs) {
  const Results& r = ramRun().results;
  constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
  for (const sweep::InputClass& c : sweep::kDegreeClasses) {
    const Row& row = rowOf(r, "arm_sin_cos_f32", c.name);
    EXPECT_EQ(row.n, sweep::points(c));
    if (!c.scored) continue;
    HostWorst ws, wc;
    std::vector<double> binErr(sweep::kBins, 0.0);
    sweep::forEachPoint(c, [&](float x) {
      float s, co;
      arm_sin_cos_f32(x, &s, &co);
      // Widened before the multiplication, so the reference argument is computed in double and the
      // conversion from degrees adds no single-precision rounding to the measured error.
      const double arg = double{x} * kRadiansPerDegree;
      const uint32_t b = sweep::binOf(c, x);
      // This call and the next raise the same binErr[b], so a bin ends up with the larger of the
      // sine and cosine errors of its points. With 3e-8 for the sine and 5e-8 for the cosine, the
      // bin holds 5e-8.
      score(ws, x, s, std::sin(arg), binErr[b]);
      score(wc, x, co, std::cos(arg), binErr[b]);
    });
    expectSameWorst(row, "sin", ws);
    expectSameWorst(row, "cos", wc);
    for (uint32_t b = 0; b < sweep::kBins; ++b) EXPECT_EQ(row.bins[b].err, printed(binErr[b])) << c.name << " bin " << b;
  }
}

// ---------------------------------------------------------------------------------------------
// Cycles against the simulator's record of the brackets

TEST(SweepCycles, EveryFigureIsTheSimulatorsRecordOfTheSameBrackets) {
  const SimRun& run = ramRun();
  const auto& brackets = run.report.at("brackets");
  const Results& r = run.results;
  // A cursor through the simulator's record, which is one flat list: first the brackets that
  // measure the overhead, then those of each row in the order of the capture. Rows must therefore
  // be taken in sequence and none skipped.
  size_t at = 0;
  // Returns the cycles of the next n brackets and moves the cursor past them. When the record runs
  // out it returns fewer, so callers compare the size before they use the values.
  auto take = [&](unsigned n) {
    std::vector<unsigned> out;
    for (unsigned i = 0; i < n && at < brackets.size(); ++i, ++at) {
      const auto& b = brackets[at];
      EXPECT_FALSE(b.at("flash_touched").template get<bool>()) << "bracket " << at << " touched flash";
      const std::string sym = b.at("first_symbol").template get<std::string>();
      // The bracket must start in the routine that reads the cycle counter, which shows that the
      // record and the image's own measurement speak of the same interval.
      EXPECT_NE(sym.find("<get_pmu_cycle_count>"), std::string::npos) << "bracket " << at << " read by " << sym;
      out.push_back(b.at("cycles").template get<unsigned>());
    }
    return out;
  };
  const auto overhead = take(r.overheadN);
  ASSERT_EQ(overhead.size(), r.overheadN);
  EXPECT_EQ(*std::min_element(overhead.begin(), overhead.end()), r.overheadMin);
  EXPECT_EQ(*std::max_element(overhead.begin(), overhead.end()), r.overheadMax);
  for (const Row& row : r.rows) {
    SCOPED_TRACE(row.routine + " " + row.cls);
    const auto k = take(row.n);
    ASSERT_EQ(k.size(), row.n);
    double sum = 0;
    for (unsigned v : k) sum += v;
    // The cold figure is the first run of the row, before repeated calls could change its cost; it
    // also counts towards the minimum, maximum and average.
    EXPECT_EQ(row.cold, k[0]);
    EXPECT_EQ(row.min, *std::min_element(k.begin(), k.end()));
    EXPECT_EQ(row.max, *std::max_element(k.begin(), k.end()));
    // 0.005 is half a unit in the second decimal, the most that rounding to two decimals can move
    // a figure: 41.6667 given as 41.67 is off by 0.0033. The 1e-9 leaves room for floating-point
    // error at the very edge.
    EXPECT_NEAR(row.avg, sum / row.n, 0.005 + 1e-9);
    if (row.bins.empty()) continue;
    // The bins: the class's points in the same order as the brackets.
    const sweep::InputClass* c = nullptr;
    // Both tables are searched by name, the degree classes last, so a name present in both would
    // resolve to the degree class. The names have to differ between the tables.
    for (const sweep::InputClass& cls : sweep::kRadianClasses)
      if (row.cls == cls.name) c = &cls;
    for (const sweep::InputClass& cls : sweep::kDegreeClasses)
      if (row.cls == cls.name) c = &cls;
    ASSERT_NE(c, nullptr);
    // The starting values are the opposite extremes, so the first point of a bin replaces both its
    // minimum and its maximum.
    std::vector<unsigned> lo(sweep::kBins, ~0u), hi(sweep::kBins, 0);
    size_t i = 0;
    // The counter i runs in step with the points, so k[i] is the cost of the point x. This relies
    // on row.n being the number of points of the class, which the SweepHost tests check.
    sweep::forEachPoint(*c, [&](float x) {
      const uint32_t b = sweep::binOf(*c, x);
      lo[b] = std::min(lo[b], k[i]);
      hi[b] = std::max(hi[b], k[i]);
      ++i;
    });
    for (uint32_t b = 0; b < sweep::kBins; ++b) {
      // An empty bin has no figures to compare: lo would still be the largest unsigned value and
      // hi would be 0.
      if (row.bins[b].n == 0) continue;
      EXPECT_EQ(row.bins[b].min, lo[b]) << "bin " << b;
      EXPECT_EQ(row.bins[b].max, hi[b]) << "bin " << b;
    }
  }
  // take() stops quietly at the end of the record and the size checks catch a shortage; this
  // catches the opposite, brackets left over after the last row.
  EXPECT_EQ(at, brackets.size()) << "brackets the capture does not account for";
}

// ---------------------------------------------------------------------------------------------
// rm46bench on whole and damaged captures

struct Cli {
  // The exit status, or -1 when the command did not exit normally, which matches none of the
  // statuses the tests expect.
  int status;
  std::string out, err;
};

// Shares its name with the library's namespace. Lookup of a name before :: ignores functions, so
// rm46bench::crc32Of and the like still reach the namespace.
Cli rm46bench(const std::string& args) {
  const fs::path o = kWork / "cli.out", e = kWork / "cli.err";
  // The shell parses args, so a test can add a redirection of its own, as the standard input test
  // does. The two output files are overwritten by the next call, which is why their contents are
  // read before returning.
  const std::string cmd = std::string(RM46BENCH) + " " + args + " >" + o.string() + " 2>" + e.string();
  const int status = std::system(cmd.c_str());
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(o), slurp(e)};
}

fs::path writeCapture(const std::string& name, const std::string& bytes) {
  const fs::path p = kWork / name;
  // Binary mode keeps the "\n\r" line ends as they are. The stream is a temporary and closes at
  // the end of the statement, so the file is complete when its path is returned.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// Byte offset of line n (1 = the header).
size_t lineStart(const std::string& capture, int n) {
  // Counting starts at the header's first word, so whatever precedes it in the capture is not a
  // line. n must exist: past the last line end, npos + 2 would wrap to 1 and the search would
  // start again from the front.
  size_t at = capture.find("RM46SWEEP");
  for (int i = 1; i < n; ++i) at = capture.find("\n\r", at) + 2;
  return at;
}

// Ends a line the way the reader expects it: a space, an asterisk and the low 16 bits of the
// CRC-32 as four hex digits. A CRC of 0x1234abcd gives " *abcd".
std::string withCheck(const std::string& text) {
  char check[8];
  std::snprintf(check, sizeof check, "%04x", static_cast<unsigned>(rm46bench::crc32Of(text) & 0xFFFFu));
  return text + " *" + check;
}

TEST(SweepReader, WholeCaptureFromThePseudoTerminalGivesEveryRoutineAndClass) {
  const Results& r = ramRun().results;
  // Four routines run over the radian classes and one over the degree classes, with one row for
  // each pair.
  EXPECT_EQ(r.rows.size(), 4u * std::size(sweep::kRadianClasses) + std::size(sweep::kDegreeClasses));
  EXPECT_EQ(r.cpuHz, 220000000u);
  const fs::path file = writeCapture("whole.txt", ramRun().capture);
  const Cli c = rm46bench("read " + file.string() + " --out " + (kWork / "whole").string());
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.out.find("arm_sin_cos_f32  D3"), std::string::npos) << c.out;
  nlohmann::json j;
  std::ifstream(kWork / "whole" / "results.json") >> j;
  EXPECT_EQ(j.at("results").size(), r.rows.size());
  EXPECT_EQ(j.at("results")[0].at("max").get<unsigned>(), r.rows[0].max);
  std::ifstream csv(kWork / "whole" / "results.csv");
  const std::string text(std::istreambuf_iterator<char>(csv), {});
  EXPECT_NE(text.find(",arm_cos_f32,R4,cos,"), std::string::npos);
}

TEST(SweepReader, DamagedCapturesAreRefusedNamingTheFirstBadLine) {
  const std::string& whole = ramRun().capture;
  const size_t l40 = lineStart(whole, 40);
  std::string corrupted = whole;
  corrupted[l40 + 3] ^= 0x01;
  std::string versioned = whole;
  {
    const size_t end = versioned.find("\n\r");
    // The header is taken without its old check, changed and given a new one. With the old check
    // it would be refused as garbled, and the version test would not be reached.
    std::string header = versioned.substr(0, versioned.find(" *"));
    header.replace(header.find("format=1"), 8, "format=2");
    versioned.replace(0, end, withCheck(header));
  }
  std::string lost = whole;
  lost.erase(lineStart(whole, 60), lineStart(whole, 61) - lineStart(whole, 60));
  // The count in results.lines leaves out the closing line itself, which is the one after.
  const int lastLine = static_cast<int>(ramRun().results.lines) + 1;
  // A whole class result lost (C, T, A, U and 16 bins): the structure holds, the count does not.
  std::string lostUnnoticed = whole;
  {
    const size_t c = whole.find("C arm_cos_f32 R2");
    const size_t next = whole.find("C arm_cos_f32 R3");
    // This removes 4 + 16 = 20 whole lines. Each remaining line still passes its own check and
    // follows in a valid order, so the fault shows only at the closing line, which has moved up
    // from lastLine to lastLine - 20.
    lostUnnoticed.erase(c, next - c);
  }
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"truncated", whole.substr(0, lineStart(whole, 200)), "line 200: missing: the capture ends after 199 lines"},
      {"cut_in_a_line", whole.substr(0, lineStart(whole, 200) + 10), "line 200: incomplete"},
      {"corrupted", corrupted, "line 40: garbled"},
      {"wrong_version", versioned, "line 1: unknown format version 2"},
      {"line_lost", lost, "line 60: expected"},
      {"line_lost_unnoticed", lostUnnoticed, "line " + std::to_string(lastLine - 20) + ": the closing line counts"},
      {"no_header", whole.substr(lineStart(whole, 2)), "line 1: no header line"},
      {"second_capture", whole + "\n\r" + whole,
       "line " + std::to_string(lastLine + 2) + ": a second capture starts after the closing line (line " +
           std::to_string(lastLine) + ")"},
  };
  for (const auto& c : cases) {
    const Cli r = rm46bench("read " + writeCapture(std::string(c.name) + ".txt", c.bytes).string() + " --out " +
                            (kWork / c.name).string());
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    // A refusal must leave no results behind, not even those of the lines before the bad one.
    EXPECT_FALSE(fs::exists(kWork / c.name / "results.json")) << c.name;
  }
}

// A missing or unknown subcommand is named, with the list of those there are (status 2).
TEST(SweepReader, MissingOrUnknownSubcommandIsNamedWithTheList) {
  // The newline right after 'frob' is part of the expected text: it shows that no suggestion is
  // made when no subcommand is close, unlike for 'raed', 'compre' and 'calibrat'.
  const struct {
    std::string args, message;
  } cases[] = {
      {"", "rm46bench: no subcommand given\n"},
      {"frob", "rm46bench: unknown subcommand 'frob'\n"},
      {"raed --out x", "rm46bench: unknown subcommand 'raed'; did you mean 'read'?"},
      {"compre a b", "did you mean 'compare'?"},
      {"calibrat x", "did you mean 'calibrate'?"},
  };
  for (const auto& c : cases) {
    const Cli r = rm46bench(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find("\n  read       read a capture"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n  compare    set two results.json"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\n  calibrate  fit the timing model"), std::string::npos) << r.err;
  }
}

// A directory where a file is expected is named as such, with status 2.
TEST(SweepReader, ADirectoryIsNamedAsSuch) {
  const fs::path json = kWork / "dir-check" / "results.json";
  fs::create_directories(json.parent_path());
  // A valid results file, so that in both compare calls the directory is the only thing wrong,
  // once as the second argument and once as the first.
  std::ofstream(json) << rm46bench::toJson(ramRun().results).dump();
  for (const std::string& args : {"read " + kWork.string() + " --out " + (kWork / "dir-out").string() + " --no-plots",
                                  "compare " + json.string() + " " + kWork.string(),
                                  "compare " + kWork.string() + " " + json.string()}) {
    const Cli r = rm46bench(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find(kWork.string() + " is a directory, not a"), std::string::npos) << r.err;
    // The name comes from the standard library's own exception text for a failed file read; seeing
    // it would mean that the error was passed on raw.
    EXPECT_EQ(r.err.find("basic_filebuf"), std::string::npos) << r.err;
  }
}

// An output of `read` that is one of its inputs, or another of its outputs, is refused before the
// capture is read (status 2), with nothing written: also a plot file, whose name comes from the
// capture, when it is already there.
TEST(SweepReader, AnOutputThatIsAnInputIsRefusedBeforeTheRead) {
  const fs::path base = kWork / "outputs-refused";
  // Links left by an earlier run would make the creation of the new ones fail.
  fs::remove_all(base);
  const std::string bytes = ramRun().capture;
  const struct {
    const char* name;
    const char* planted;  // under DIR: a hard link to the capture, or with "->" a symbolic link to it
    std::string message;
  } cases[] = {
      {"results", "results.csv", "--out's results.csv "},
      {"plot_data", "plots/cycles.csv", "--out's plot file "},
      {"plot_script", "plots/plots.gp", "--out's plot file "},
      {"plot_linked", "->plots/sinf_R1_cycles.svg", "--out's plot file "},
  };
  for (const auto& c : cases) {
    const fs::path dir = base / c.name, capture = base / (std::string(c.name) + ".txt");
    fs::create_directories(dir / "plots");
    std::ofstream(capture) << bytes;
    const std::string planted = c.planted;
    const bool link = planted.starts_with("->");
    const fs::path at = dir / planted.substr(link ? 2 : 0);
    // The target is made absolute because a relative one would be resolved from the directory
    // holding the link, not from the working directory.
    if (link) fs::create_symlink(fs::absolute(capture), at);
    else fs::create_hard_link(capture, at);
    const Cli r = rm46bench("read " + capture.string() + " --out " + dir.string());
    EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message + at.string() + " is the capture; refusing to overwrite it"), std::string::npos)
        << c.name << ": " << r.err;
    // The capture is compared in full with its original bytes. A write through either kind of link
    // would change this same file.
    std::ifstream in(capture);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << c.name << ": the capture was written over";
    EXPECT_FALSE(fs::exists(dir / "results.json")) << c.name;
  }
}

// Each file of `read` is written as every output is: into a temporary of its own, renamed, none
// left behind; a link at a plot's path has the file it names replaced, the link kept.
TEST(SweepPlots, EachFileIsWrittenWholeThroughItsOwnTemporary) {
  const fs::path dir = kWork / "plots_whole";
  fs::remove_all(dir);
  fs::create_directories(dir / "plots");
  const fs::path elsewhere = kWork / "plots_whole_target.svg";
  // The old content makes a replacement visible: after the run the file reached through the link
  // must hold a new plot.
  std::ofstream(elsewhere) << "old";
  fs::create_symlink(elsewhere, dir / "plots" / "cycles.svg");
  const Cli c = rm46bench("read " + writeCapture("whole_plots.txt", ramRun().capture).string() + " --out " + dir.string());
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(fs::is_symlink(dir / "plots" / "cycles.svg"));
  std::ifstream svg(elsewhere);
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(svg), {}).find("Produced by GNUPLOT"), std::string::npos);
  unsigned files = 0;
  for (const fs::path& d : {dir, dir / "plots"})
    for (const auto& e : fs::directory_iterator(d)) {
      // A leading dot is how a leftover temporary is recognised, in the output directory as well
      // as in plots.
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path() << " left behind";
      // Follows links, so the linked cycles.svg counts as a file, while the plots directory itself
      // does not.
      files += e.is_regular_file();
    }
  EXPECT_GT(files, 40u);
}

TEST(SweepReader, SilentDeviceIsReportedAfterTheTimeOut) {
  // A pseudo-terminal nobody writes to, as a board that is not running.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  // The slave side can be opened only after both grantpt and unlockpt have succeeded on the
  // master.
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const Cli c = rm46bench("read --device " + slave + " --timeout 1 --out " + (kWork / "silent").string());
  // Kept open until the reader has finished. Closing the master earlier would hang up the line,
  // and the reader would meet a lost device instead of a silent one.
  close(master);
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("nothing arrived on " + slave + " in 1 s"), std::string::npos) << c.err;
  EXPECT_FALSE(fs::exists(kWork / "silent" / "results.json"));
}

TEST(SweepReader, StandardInputGivesTheSameResultsAsTheFile) {
  const fs::path file = writeCapture("stdin.txt", ramRun().capture);
  const Cli c = rm46bench("read - --no-plots --out " + (kWork / "stdin").string() + " <" + file.string());
  ASSERT_EQ(c.status, 0) << c.err;
  nlohmann::json j;
  std::ifstream(kWork / "stdin" / "results.json") >> j;
  EXPECT_EQ(rm46bench::fromJson(j).rows.size(), ramRun().results.rows.size());
  // The row count alone would accept other figures; the equal CRC ties these results to the same
  // capture.
  EXPECT_EQ(j.at("crc").get<std::string>(), ramRun().results.crc);
}

// ---------------------------------------------------------------------------------------------
// Plots

// Each series of a gnuplot SVG (one group per plot, titled): fn(title, text, from, to) over its span.
template <typename F>
std::map<std::string, int> perSeries(const fs::path& svg, F fn) {
  std::ifstream in(svg);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::map<std::string, int> out;
  const std::regex group("<g id=\"gnuplot_plot_\\d+\" ><title>([^<]*)</title>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), group); it != std::sregex_iterator(); ++it) {
    // A series reaches from its own group to the start of the next one, or to the end of the file
    // for the last. The last span therefore also takes in what gnuplot draws after the series.
    // Series with equal titles would overwrite each other in the map.
    const size_t from = static_cast<size_t>(it->position(0));
    auto next = std::next(it);
    const size_t to = next == std::sregex_iterator() ? text.size() : static_cast<size_t>(next->position(0));
    out[(*it)[1]] = fn(text, from, to);
  }
  return out;
}

// Counts the matches that start in [from, to). When nothing more is found, npos is not below `to`,
// and the loop ends.
int count(const std::string& text, const std::string& what, size_t from, size_t to) {
  int n = 0;
  for (size_t p = text.find(what, from); p < to; p = text.find(what, p + 1)) ++n;
  return n;
}

// Point marks in each series: a <use> of a point symbol per data point and one more in the key.
std::map<std::string, int> seriesPoints(const fs::path& svg) {
  return perSeries(svg, [](const std::string& t, size_t from, size_t to) { return count(t, "xlink:href='#gpPt", from, to); });
}

// Lines in each series: gnuplot writes a series' line before its point marks, so a path up to its
// last mark joins its points (what follows the last series' marks is the frame's).
std::map<std::string, int> seriesLines(const fs::path& svg) {
  return perSeries(svg, [](const std::string& t, size_t from, size_t to) {
    // rfind searches backwards from the end of the span, so for a series without marks it lands in
    // an earlier series or finds nothing; both cases count as 0 lines.
    const size_t last = t.rfind("xlink:href='#gpPt", to);
    return last == std::string::npos || last < from ? 0 : count(t, "<path", from, last);
  });
}

TEST(SweepPlots, EachPlotHoldsItsSeriesWithOnePointPerFilledBin) {
  const Results& r = ramRun().results;
  const fs::path dir = kWork / "plots_run";
  const Cli c = rm46bench("read " + writeCapture("plots.txt", ramRun().capture).string() + " --out " + dir.string());
  ASSERT_EQ(c.status, 0) << c.err;
  const fs::path plots = dir / "plots";
  for (const Row& row : r.rows) {
    if (row.bins.empty()) {
      EXPECT_FALSE(fs::exists(plots / (row.routine + "_" + row.cls + "_cycles.svg")));
      continue;
    }
    int filled = 0, nonzero = 0;
    // Bins with an error of 0 are counted apart because a logarithmic axis has no place for them.
    // With 16 filled bins, one of them without error, each cycles series has 16 + 1 = 17 marks and
    // the error series 15 + 1 = 16.
    for (const auto& b : row.bins) filled += b.n > 0, nonzero += b.n > 0 && b.err > 0;
    const auto cycles = seriesPoints(plots / (row.routine + "_" + row.cls + "_cycles.svg"));
    EXPECT_EQ(cycles, (std::map<std::string, int>{{"min cycles", filled + 1}, {"max cycles", filled + 1}})) << row.routine << " " << row.cls;
    const auto error = seriesPoints(plots / (row.routine + "_" + row.cls + "_error.svg"));
    if (row.errors.size() == 1) {
      EXPECT_EQ(error, (std::map<std::string, int>{{"largest error", nonzero + 1}})) << row.routine << " " << row.cls;
    } else {  // the bins hold the larger of the two; each output's own largest error is marked and named
      EXPECT_EQ(error, (std::map<std::string, int>{{"largest error of sine or cosine", nonzero + 1},
                                                   {"sine: largest error", 2},
                                                   {"cosine: largest error", 2}}))
          << row.routine << " " << row.cls;
    }
  }
  // The summary plot has one mark per row in each of its three series, scored or not, and again
  // one more for the key.
  const int rows = static_cast<int>(r.rows.size());
  EXPECT_EQ(seriesPoints(plots / "cycles.svg"), (std::map<std::string, int>{{"min", rows + 1}, {"avg", rows + 1}, {"max", rows + 1}}));
  // One column of marks per routine and class, no line from one routine to the next.
  EXPECT_EQ(seriesLines(plots / "cycles.svg"), (std::map<std::string, int>{{"min", 0}, {"avg", 0}, {"max", 0}}));
  // the per-bin plots still join their bins (one routine and class, in input order)
  EXPECT_EQ(seriesLines(plots / "sinf_R1_cycles.svg"), (std::map<std::string, int>{{"min cycles", 1}, {"max cycles", 1}}));
  std::ifstream svg(plots / "cycles.svg");
  const std::string text(std::istreambuf_iterator<char>(svg), {});
  EXPECT_NE(text.find("Produced by GNUPLOT"), std::string::npos);
  EXPECT_NE(text.find(">arm_sin_cos_f32 D4<"), std::string::npos) << "category labels";
}

// The texts of a gnuplot SVG: titles, axis labels, tick labels.
std::vector<std::string> svgTexts(const fs::path& svg) {
  std::ifstream in(svg);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> out;
  const std::regex span("<tspan[^>]*>([^<]*)</tspan>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), span); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// Both axes say what they show, and the error axis (logarithmic) reads as powers of ten, not as
// rows of zeros.
TEST(SweepPlots, AxesAreLabelledAndErrorTicksArePowersOfTen) {
  const fs::path dir = kWork / "plots_axes";
  const Cli c = rm46bench("read " + writeCapture("axes.txt", ramRun().capture).string() + " --out " + dir.string());
  ASSERT_EQ(c.status, 0) << c.err;
  // The first pattern takes labels such as "1e-07", the second those with six or more decimals
  // such as "0.000000". Both must match the whole label, so other texts in the plot are not
  // affected.
  const std::regex power("[1-9]e-\\d\\d"), zeros("-?\\d\\.\\d{6,}");
  unsigned errorPlots = 0;
  for (const Row& row : ramRun().results.rows) {
    if (row.bins.empty()) continue;
    const std::string stem = (dir / "plots" / (row.routine + "_" + row.cls)).string();
    // The degree classes are told from the radian ones by the first letter of their names.
    const std::string unit = row.cls[0] == 'D' ? "input (degrees)" : "input (radians)";
    for (const char* kind : {"_cycles.svg", "_error.svg"}) {
      const std::vector<std::string> texts = svgTexts(stem + kind);
      const bool error = std::string(kind) == "_error.svg";
      auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
      EXPECT_TRUE(has(unit)) << stem << kind;
      EXPECT_TRUE(has(error ? "absolute error" : "cycles")) << stem << kind;
      if (!error) continue;
      ++errorPlots;
      unsigned powers = 0;
      for (const std::string& t : texts) {
        powers += std::regex_match(t, power);
        EXPECT_FALSE(std::regex_match(t, zeros)) << stem << kind << ": tick label " << t;
      }
      // One labelled power gives a position but no scale; with two the distance between decades
      // can be read.
      EXPECT_GE(powers, 2u) << stem << kind;
    }
  }
  // Guards against a loop that checked nothing, for instance because no row had bins.
  EXPECT_GT(errorPlots, 20u);
}

// ---------------------------------------------------------------------------------------------
// RAM against flash

TEST(SweepCompare, FlashImageCostsMoreForEveryRoutineAndClassAndScoresTheSame) {
  const SimRun flash = runOnPty(std::string(RM46_FIRMWARE_DIR) + "/rm46_sweep_flash.elf");
  ASSERT_EQ(flash.results.rows.size(), ramRun().results.rows.size());
  for (size_t i = 0; i < flash.results.rows.size(); ++i) {
    // Rows are paired by index, so both images must report their routines and classes in the same
    // order.
    const Row& a = ramRun().results.rows[i];
    const Row& b = flash.results.rows[i];
    EXPECT_GT(b.avg, a.avg) << a.routine << " " << a.cls;
    // The absolute errors must be exactly equal: where the code and tables are stored may change
    // the cycles but not the computed values.
    for (const auto& [out, w] : a.errors) EXPECT_EQ(b.errors.at(out).abs, w.abs) << a.routine << " " << a.cls;
  }
  const fs::path ram = kWork / "cmp_ram", fl = kWork / "cmp_flash";
  ASSERT_EQ(rm46bench("read " + writeCapture("ram.txt", ramRun().capture).string() + " --no-plots --out " + ram.string()).status, 0);
  ASSERT_EQ(rm46bench("read " + writeCapture("flash.txt", flash.capture).string() + " --no-plots --out " + fl.string()).status, 0);
  const Cli c = rm46bench("compare " + (ram / "results.json").string() + " " + (fl / "results.json").string());
  ASSERT_EQ(c.status, 0) << c.err;
  // The ratio of the averages of sinf R1, as the table prints it.
  const Row& a = ramRun().results.rows[0];
  const Row& b = flash.results.rows[0];
  char ratio[16];
  // The second file's average over the first's: 100 cycles from RAM and 150 from flash give
  // "1.500".
  std::snprintf(ratio, sizeof ratio, "%.3f", b.avg / a.avg);
  const std::regex line("sinf +R1 .*" + std::string(ratio));
  EXPECT_TRUE(std::regex_search(c.out, line)) << c.out;
}

}  // namespace
