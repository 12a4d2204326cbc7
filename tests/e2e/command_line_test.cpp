// rm46sim's command line on the benchmark image. --pty-wait written in every position a user
// writes it: its number is the next word only when that word is a number, so a bare --pty-wait
// before the image waits its 30 s and leaves the image the image; a terminal that attaches gets the
// whole output. Bad numbers are refused naming the option.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rm46::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kImage = std::string(RM46_FIRMWARE_DIR) + "/rm46_bench.elf";

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

fs::path freshDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("rm46_pty_wait_" + std::to_string(getpid()) + "_" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

struct Outcome {
  int status = -1;
  std::string err, read;  // stderr, and what the attached terminal read
};

// rm46sim with these words ("IMAGE" standing for the benchmark image); with `attach` the port it
// names is opened as a terminal would open it and read until the simulator closes it.
Outcome run(std::vector<std::string> words, bool attach, const fs::path& dir) {
  for (std::string& w : words)
    if (w == "IMAGE") w = kImage;
  const fs::path errPath = dir / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open("/dev/null", O_WRONLY), 1);
    dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    std::vector<char*> argv{const_cast<char*>(RM46SIM)};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(RM46SIM, argv.data());
    _exit(127);
  }
  Outcome o;
  if (attach) {
    std::string path;
    for (int i = 0; i < 500 && path.empty(); ++i) {
      const std::string e = slurp(errPath);
      const size_t a = e.find("serial port on "), b = e.find(';', a);
      if (a != std::string::npos && b != std::string::npos) path = e.substr(a + 15, b - a - 15);
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_NOCTTY);
    char buf[4096];
    for (pollfd f{fd, POLLIN, 0}; fd >= 0 && poll(&f, 1, 20000) > 0;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;  // the simulator closed its side
      o.read.append(buf, size_t(n));
    }
    if (fd >= 0) close(fd);
    else kill(pid, SIGTERM);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  o.err = slurp(errPath);
  return o;
}

// What the image sends, through the file sink: the terminal must read exactly this.
const std::string& serialOutput() {
  static const std::string text = [] {
    const fs::path d = freshDir("file");
    Outcome o = run({"IMAGE", "--serial", (d / "serial.txt").string(), "-q"}, false, d);
    std::string s = o.status == 0 ? slurp(d / "serial.txt") : "";
    fs::remove_all(d);
    return s;
  }();
  return text;
}

struct Case {
  const char* name;
  std::vector<std::string> words;
  bool attach;  // a terminal opens the port (the bare --pty-wait cases would otherwise wait 30 s)
  int status;
  std::vector<std::string> said;  // on stderr, each
};

void PrintTo(const Case& c, std::ostream* os) {
  for (const std::string& w : c.words) *os << w << " ";
}

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, RunsOrIsRefusedAsWritten) {
  const Case& c = GetParam();
  const fs::path dir = freshDir(c.name);
  Outcome o = run(c.words, c.attach, dir);
  EXPECT_EQ(o.status, c.status) << o.err;
  for (const std::string& s : c.said) EXPECT_NE(o.err.find(s), std::string::npos) << "no '" << s << "' in:\n" << o.err;
  if (c.attach) {
    ASSERT_GT(serialOutput().size(), 800u) << "the image's own output";
    EXPECT_TRUE(o.read == serialOutput()) << "the terminal read " << o.read.size() << " bytes:\n" << o.read;
    EXPECT_EQ(o.err.find("dropped"), std::string::npos) << o.err;
  }
  if (c.status == 2) {
    EXPECT_EQ(o.err.find("serial port on"), std::string::npos) << "refused before the port opens";
  }
  fs::remove_all(dir);
}

const std::string kWait30 = "waiting up to 30 s for a terminal to open it";
const std::string kNoTerminal = "no terminal opened /dev/pts/";
const std::string kNotBracket = "not a bracket number (1, 2, ... as --verbose numbers them): ";
const std::string kBadNumber = ": not a whole number of seconds from 0 to 3600";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        Case{"bare_before_image", {"--serial", "pty", "--pty-wait", "IMAGE"}, true, 0, {kWait30}},
        Case{"bare_before_image_and_an_option", {"--serial", "pty", "--pty-wait", "IMAGE", "--verbose"}, true, 0,
             {kWait30, "#2 sinf, pass 1:"}},
        Case{"bare_before_an_option", {"IMAGE", "--serial", "pty", "--pty-wait", "--verbose"}, true, 0,
             {kWait30, "#2 sinf, pass 1:"}},
        Case{"bare_last", {"IMAGE", "--serial", "pty", "--pty-wait"}, true, 0, {kWait30}},
        Case{"seconds_before_image", {"--serial", "pty", "--pty-wait", "1", "IMAGE"}, false, 0,
             {"waiting up to 1 s for a terminal", kNoTerminal}},
        Case{"seconds_after_image", {"IMAGE", "--serial", "pty", "--pty-wait", "1"}, false, 0,
             {"waiting up to 1 s for a terminal", kNoTerminal}},
        Case{"joined_seconds", {"--pty-wait=1", "--serial", "pty", "IMAGE"}, false, 0,
             {"waiting up to 1 s for a terminal", kNoTerminal}},
        Case{"zero_seconds", {"--serial", "pty", "--pty-wait", "0", "IMAGE"}, false, 0,
             {"waiting up to 0 s for a terminal", kNoTerminal}},
        Case{"joined_word", {"--pty-wait=abc", "--serial", "pty", "IMAGE"}, false, 2, {"--pty-wait=abc" + kBadNumber}},
        Case{"fraction", {"--serial", "pty", "--pty-wait", "1.5", "IMAGE"}, false, 2, {"--pty-wait=1.5" + kBadNumber}},
        Case{"negative", {"--serial", "pty", "--pty-wait", "-1", "IMAGE"}, false, 2, {"--pty-wait=-1" + kBadNumber}},
        Case{"above_an_hour", {"IMAGE", "--serial", "pty", "--pty-wait=3601"}, false, 2,
             {"--pty-wait=3601" + kBadNumber}},
        Case{"bare_without_image", {"--serial", "pty", "--pty-wait"}, false, 2, {"image is required"}},
        Case{"without_a_pty", {"IMAGE", "--pty-wait", "1"}, false, 2, {"--pty-wait", "it needs --serial pty"}},
        Case{"trace_bracket_two", {"IMAGE", "--trace-bracket", "2", "-q"}, false, 0,
             {"# bracket 2: from its first reading up to its second", "<get_pmu_cycle_count>"}},
        Case{"trace_bracket_zero", {"IMAGE", "--trace-bracket", "0"}, false, 2, {"--trace-bracket: " + kNotBracket + "0"}},
        Case{"trace_bracket_fraction", {"IMAGE", "--trace-bracket", "1.5"}, false, 2,
             {"--trace-bracket: " + kNotBracket + "1.5"}},
        Case{"trace_bracket_word", {"IMAGE", "--trace-bracket=two"}, false, 2, {"--trace-bracket: " + kNotBracket + "two"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rm46::e2e
