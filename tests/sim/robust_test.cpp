// The command line under bad input and failing outputs: every case ends with its own status and a
// message naming what was wrong, and what the firmware printed is not lost.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util.hpp"

namespace rm46::sim::test {
namespace {

namespace fs = std::filesystem;

// The text chatty.elf prints, 80000 bytes; a run may end before the last frame has left the
// transmitter, so a run's text is compared with the start of this.
std::string chattyText() {
  // One line is 62 letters and digits plus \r\n, 64 bytes, so 1250 repeats give the 80000 bytes.
  // The interrupted and terminated cases rely on the 64 when they cut a single line out of this
  // text.
  std::string line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n", all;
  for (int i = 0; i < 1250; ++i) all += line;
  return all;
}
// Up to nine bytes may be missing at the end: 79991 is the shortest accepted length. A longer text
// than the 80000 bytes fails too, because the full text cannot start with it.
bool isChattyText(const std::string& s) { return s.size() > 79990 && chattyText().starts_with(s); }

// Result of one finished run. Both texts are read from files in the run's directory; `err` is only
// filled by the run when `stderrTo` is null, since otherwise the child does not write that file.
struct Cli {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// What to start and how to disturb it. The cases fill this by position, as in {args, nullptr, 300,
// SIGINT, runStarted}, so the order of the fields must stay as it is. `args` leaves out the
// program name, which runCli puts in front.
struct CliRun {
  std::vector<std::string> args;
  const char* stderrTo = nullptr;  // nullptr: captured; "-": closed; else a path
  // A negative value means that no signal is sent, whatever the two fields below hold.
  int signalAfterMs = -1;          // send `signal` this long after start ...
  int signal = SIGINT;
  // Asked again on each pass of the wait loop once the delay is over, until it returns true; the
  // signal then goes out a single time. It can look at the run's output files in `dir` while the
  // program is still running.
  std::function<bool(const std::string& dir)> signalWhen = nullptr;  // ... and once this holds, if given
};

// Runs rm46sim with `args` from a fresh directory; kills it after 60 s (a hang fails the test).
Cli runCli(const CliRun& c, const std::string& dir) {
  // Output goes to files instead of pipes, so a run that prints a lot cannot block on a full pipe
  // while the parent only waits, and signalWhen can read what has been written so far.
  std::string outPath = dir + "/stdout", errPath = dir + "/stderr";
  pid_t pid = fork();
  // Only the child enters this block. It must end in execv or _exit, or a second copy of the test
  // program would go on running the tests.
  if (pid == 0) {
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    // Three set-ups for descriptor 2: a file in the run's directory, really closed, or an existing
    // path such as /dev/full. The path is opened without O_CREAT, so a missing one is not created.
    if (!c.stderrTo) dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    else if (std::string(c.stderrTo) == "-") close(2);
    else dup2(open(c.stderrTo, O_WRONLY), 2);
    // execv wants an array of non-const pointers that ends in a null pointer. The pointers refer
    // to the strings in `c.args`, which stay alive in the child until execv replaces it.
    std::vector<char*> argv{const_cast<char*>(RM46SIM_CLI)};
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(RM46SIM_CLI, argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers inherited from
    // the test program, which would otherwise run or be written twice; the test then sees status
    // 127.
    _exit(127);
  }
  auto start = std::chrono::steady_clock::now();
  bool signalled = false;
  int st = 0;
  for (;;) {
    // WNOHANG returns at once while the child still runs, which leaves this loop free to send the
    // signal and to watch the time limit.
    pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid) break;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (c.signalAfterMs >= 0 && !signalled && ms >= c.signalAfterMs && (!c.signalWhen || c.signalWhen(dir))) {
      kill(pid, c.signal);
      signalled = true;
    }
    if (ms > 60000) {
      // The second waitpid blocks until the killed child is collected, so `st` is valid below and
      // no zombie stays behind. The status becomes 128 + 9 = 137, so the case's own status check
      // fails as well.
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      ADD_FAILURE() << "rm46sim did not end within 60 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Cli r;
  // Keeps a signal the program handled apart from one that killed it: a SIGINT without a handler
  // gives 128 + 2 = 130, while a handled one gives the program's own kExitInterrupted.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  return r;
}

// The process id in the name keeps test programs that run at the same time apart. Leftovers under
// the same name are removed first, so a case that counts or compares files starts from an empty
// directory.
std::string freshDir(const std::string& name) {
  std::string d = fs::temp_directory_path().string() + "/rm46sim-robust-" + std::to_string(getpid()) + "-" + name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// An image whose symbol `from` is renamed to `to` (same length) in the string table.
std::string renamedSymbol(const std::string& dir, const std::string& from, const std::string& to) {
  std::string f = slurp(program("hello"));
  // The two-argument string constructor is needed because "\0" taken as a C string would be empty.
  // With the terminator in the search, `from` must be the end of a stored name; if it is the tail
  // of a longer one, that name changes too.
  size_t at = f.find(from + std::string("\0", 1));  // names may share tails: "__ramcode_start"
  EXPECT_NE(at, std::string::npos);
  // Equal length keeps each later byte of the ELF file at its offset. "_start" and its replacement
  // "\x1b[2J\xff\xfe" are both six bytes.
  EXPECT_EQ(from.size(), to.size());
  // The failed expectation above does not stop the function, and replace at npos would throw.
  if (at != std::string::npos) f.replace(at, from.size(), to);
  std::string path = dir + "/renamed.elf";
  // The temporary stream is closed at the end of this statement, so the image is completely on
  // disk before its path is handed out.
  std::ofstream(path, std::ios::binary) << f;
  return path;
}

// The run has begun: the first access to the SCI warns (the program does not release the
// peripherals from reset); the short text follows at once.
bool runStarted(const std::string& dir) { return slurp(dir + "/stderr").find("SCI/LIN accessed") != std::string::npos; }
// For signalWhen: true once the run began half a second ago, for the text to be out before the
// signal on a slow (sanitized, loaded) host as well.
std::function<bool(const std::string&)> runUnderWay() {
  auto since = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [since](const std::string& dir) {
    if (!*since) {
      if (!runStarted(dir)) return false;
      *since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - **since > std::chrono::milliseconds(500);
  };
}

// For signalWhen: once the stub says its port, a debugger connects that sends memory reads and
// reads none of the replies (a small receive buffer); true half a second later, the stub then
// blocked in sending to it.
std::function<bool(const std::string&)> debuggerThatReadsNothing() {
  struct State {
    int fd = -1;
    std::chrono::steady_clock::time_point at;
    ~State() {
      if (fd >= 0) close(fd);
    }
  };
  auto st = std::make_shared<State>();
  return [st](const std::string& dir) {
    if (st->fd < 0) {
      const std::string err = slurp(dir + "/stderr");
      const size_t at = err.find("listening on 127.0.0.1:");
      if (at == std::string::npos) return false;
      st->fd = socket(AF_INET, SOCK_STREAM, 0);
      const int small = 4096;
      setsockopt(st->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(uint16_t(std::stoi(err.substr(at + 23))));
      EXPECT_EQ(connect(st->fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      const std::string body = "m8000000,800";  // 2 KB of RAM
      unsigned sum = 0;
      for (char ch : body) sum += uint8_t(ch);
      const std::string m = "$" + body + "#" + fmt::format("{:02x}", sum & 0xFF);
      for (int i = 0; i < 20000; ++i)
        if (send(st->fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != ssize_t(m.size())) break;
      st->at = std::chrono::steady_clock::now();
      return false;
    }
    return std::chrono::steady_clock::now() - st->at > std::chrono::milliseconds(500);
  };
}

// One row of the table below. `make` runs before the program starts and may put files into the
// directory; `name` also becomes the test's name and the directory's, so it must consist of
// letters, digits and underscores. A null `check` is skipped.
struct CliCase {
  const char* name;
  std::function<CliRun(const std::string& dir)> make;
  int status;
  std::vector<const char*> message;  // each must be in stderr
  // further checks on the result (files in dir)
  std::function<void(const Cli&, const std::string& dir)> check;
};

// googletest finds this by argument lookup and uses it to describe the parameter; without it the
// output would be a dump of the object's bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name << ", exit status " << c.status; }

class CliRobust : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliRobust, StatusMessageAndOutputs) {
  const CliCase& c = GetParam();
  std::string dir = freshDir(c.name);
  // make(dir) prepares the files first, then the program runs. The checks that follow do not
  // abort, so a wrong status still shows which messages and files were wrong; the directory goes
  // only after `check` has read it.
  Cli r = runCli(c.make(dir), dir);
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const char* m : c.message) EXPECT_NE(r.err.find(m), std::string::npos) << "'" << m << "' not in: " << r.err;
  if (c.check) c.check(r, dir);
  fs::remove_all(dir);
}

// The line end is \n\r here, the reverse of the \r\n in chattyText(), and the comparisons are
// exact.
const std::string kHello = "Hello, board\n\r";

// Works only for cases that write their report to r.json in the run's directory. A missing or
// cut-off report makes parse throw, which googletest counts as a failure of the case.
nlohmann::json reportOf(const std::string& dir) { return nlohmann::json::parse(slurp(dir + "/r.json")); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRobust,
    ::testing::Values(
        // the first line that cannot be written ends the run; the report still holds what was sent
        CliCase{"serial_to_full_device",
                [](auto& d) { return CliRun{{program("hello"), "--serial", "/dev/full", "--report", d + "/r.json"}}; },
                kExitOutput, {"output-error (exit status 7)", "cannot write serial output to /dev/full: No space left on device"},
                [](const Cli&, const std::string& d) {
                  nlohmann::json j = reportOf(d);
                  EXPECT_EQ(j["stop"]["reason"], "output-error");
                  EXPECT_EQ(j["serial"]["text"], kHello);
                }},
        CliCase{"trace_to_full_device",
                [](auto&) { return CliRun{{program("hello"), "--trace-file", "/dev/full", "--trace"}}; }, kExitOutput,
                {"cannot write trace file /dev/full: No space left on device"}, nullptr},
        // hello.elf warns (the SCI used with the peripherals in reset): that warning cannot be
        // written, which ends the run; the report says so
        CliCase{"stderr_on_full_device",
                [](auto& d) { return CliRun{{program("hello"), "--report", d + "/r.json"}, "/dev/full"}; },
                kExitOutput, {},
                [](const Cli&, const std::string& d) {
                  nlohmann::json j = reportOf(d);
                  EXPECT_EQ(j["stop"]["reason"], "output-error");
                  EXPECT_EQ(j["stop"]["message"], "cannot write to standard error: No space left on device");
                }},
        CliCase{"stderr_closed", [](auto& d) { return CliRun{{program("hello"), "-q", "--report", d + "/r.json"}, "-"}; },
                kExitOutput, {},
                [](const Cli&, const std::string& d) {
                  nlohmann::json j = reportOf(d);
                  EXPECT_EQ(j["stop"]["message"], "cannot write to standard error: it is closed");
                  EXPECT_EQ(j["serial"]["bytes"], 0) << "the run ends at the first warning, before any text";
                }},
        CliCase{"serial_is_the_image",
                [](auto& d) {
                  fs::copy_file(program("hello"), d + "/img.elf");
                  return CliRun{{d + "/img.elf", "--serial", d + "/./img.elf"}};
                },
                kExitBadInput, {"is the image itself"},
                [](const Cli&, const std::string& d) { EXPECT_EQ(slurp(d + "/img.elf"), slurp(program("hello"))); }},
        CliCase{"report_is_a_hard_link_to_the_image",
                [](auto& d) {
                  fs::copy_file(program("hello"), d + "/img.elf");
                  fs::create_hard_link(d + "/img.elf", d + "/other.json");
                  return CliRun{{d + "/img.elf", "--report", d + "/other.json"}};
                },
                kExitBadInput, {"--report", "is the image itself"},
                [](const Cli&, const std::string& d) { EXPECT_EQ(slurp(d + "/img.elf"), slurp(program("hello"))); }},
        // two outputs on one file (also through another spelling or a link): refused before the run,
        // the file untouched
        CliCase{"report_and_profile_one_file",
                [](auto& d) {
                  std::ofstream(d + "/x") << "old";
                  return CliRun{{program("hello"), "--report", d + "/x", "--profile", d + "/x"}};
                },
                kExitBadInput, {"--profile", "is also the file of --report"},
                [](const Cli& r, const std::string& d) {
                  EXPECT_EQ(r.out, "") << "refused before the run";
                  EXPECT_EQ(slurp(d + "/x"), "old");
                }},
        CliCase{"report_and_trace_one_file",
                [](auto& d) { return CliRun{{program("hello"), "--report", d + "/x", "--trace-file", d + "/./x"}}; },
                kExitBadInput, {"--report", "is also the file of --trace-file"},
                [](const Cli&, const std::string& d) { EXPECT_FALSE(fs::exists(d + "/x")); }},
        CliCase{"serial_and_report_one_file_through_a_link",
                [](auto& d) {
                  std::ofstream(d + "/x") << "old";
                  fs::create_symlink(d + "/x", d + "/link");
                  return CliRun{{program("hello"), "--serial", d + "/link", "--report", d + "/x"}};
                },
                kExitBadInput, {"--report", "is also the file of --serial"},
                [](const Cli&, const std::string& d) { EXPECT_EQ(slurp(d + "/x"), "old"); }},
        // the serial file through a temporary too: an interrupted run's text is there whole
        CliCase{"serial_file_replaces_whole",
                [](auto& d) {
                  std::ofstream(d + "/s.txt") << std::string(100000, 'x');
                  return CliRun{{program("hello"), "--serial", d + "/s.txt"}};
                },
                kExitOk, {},
                [](const Cli&, const std::string& d) {
                  EXPECT_EQ(slurp(d + "/s.txt"), kHello);
                  unsigned files = 0;
                  for ([[maybe_unused]] auto& e : fs::directory_iterator(d)) ++files;
                  EXPECT_EQ(files, 3u) << "stdout, stderr, s.txt: no temporary file left";
                }},
        CliCase{"report_in_missing_folder",
                [](auto& d) { return CliRun{{program("hello"), "--report", d + "/no/such/r.json"}}; }, kExitBadInput,
                {"cannot create report", "No such file or directory"},
                [](const Cli& r, auto&) { EXPECT_EQ(r.out, "") << "refused before the run"; }},
        CliCase{"profile_is_a_directory",
                [](auto& d) { return CliRun{{program("hello"), "--profile", d}}; }, kExitBadInput,
                {"profile", "is a directory"}, [](const Cli& r, auto&) { EXPECT_EQ(r.out, ""); }},
        CliCase{"report_through_a_symbolic_link",
                [](auto& d) {
                  std::ofstream(d + "/target.json") << "old";
                  fs::create_symlink(d + "/target.json", d + "/link.json");
                  return CliRun{{program("hello"), "--report", d + "/link.json"}};
                },
                kExitOk, {},
                [](const Cli&, const std::string& d) {
                  EXPECT_TRUE(fs::is_symlink(d + "/link.json"));
                  EXPECT_EQ(nlohmann::json::parse(slurp(d + "/target.json"))["serial"]["text"], kHello);
                }},
        CliCase{"report_replaces_whole",
                [](auto& d) {
                  std::ofstream(d + "/r.json") << "old";
                  return CliRun{{program("hello"), "--report", d + "/r.json"}};
                },
                kExitOk, {},
                [](const Cli&, const std::string& d) {
                  EXPECT_EQ(reportOf(d)["serial"]["text"], kHello);
                  unsigned files = 0;
                  for ([[maybe_unused]] auto& e : fs::directory_iterator(d)) ++files;
                  EXPECT_EQ(files, 3u) << "stdout, stderr, r.json: no temporary file left";
                }},
        CliCase{"image_is_a_directory", [](auto& d) { return CliRun{{d}}; }, kExitBadInput, {"is a directory"},
                [](const Cli& r, auto&) { EXPECT_EQ(r.err.find("basic_filebuf"), std::string::npos); }},
        CliCase{"osc_too_high", [](auto&) { return CliRun{{program("hello"), "--osc", "999"}}; }, kExitBadInput,
                {"--osc"}, nullptr},
        CliCase{"osc_tiny", [](auto&) { return CliRun{{program("hello"), "--osc", "1e-300"}}; }, kExitBadInput,
                {"--osc"}, nullptr},
        CliCase{"osc_below_crystal_range", [](auto&) { return CliRun{{program("hello"), "--osc", "4.9"}}; },
                kExitBadInput, {"--osc"}, nullptr},
        CliCase{"osc_not_a_number", [](auto&) { return CliRun{{program("hello"), "--osc", "nan"}}; }, kExitBadInput,
                {"--osc: nan is not a frequency from 5 to 20 MHz"},
                [](const Cli& r, auto&) { EXPECT_EQ(r.err.find("1000"), std::string::npos) << r.err; }},
        CliCase{"osc_at_range_top", [](auto&) { return CliRun{{program("hello"), "--osc", "20"}}; }, kExitOk, {},
                [](const Cli& r, auto&) { EXPECT_NE(r.err.find("OSCIN 20.000 MHz"), std::string::npos) << r.err; }},
        CliCase{"max_cycles_fraction", [](auto&) { return CliRun{{program("hello"), "--max-cycles", "1.5"}}; },
                kExitBadInput, {"--max-cycles 1.5: not a whole number"}, nullptr},
        CliCase{"max_cycles_negative", [](auto&) { return CliRun{{program("hello"), "--max-cycles", "-3"}}; },
                kExitBadInput, {"--max-cycles -3: not a whole number"}, nullptr},
        CliCase{"max_cycles_exponent", [](auto&) { return CliRun{{program("hello"), "--max-cycles", "2e9"}}; },
                kExitOk, {}, [](const Cli& r, auto&) { EXPECT_EQ(r.out, kHello); }},
        // an image's own budget (.rm46.run) without --max-cycles, the option's budget with it
        CliCase{"image_budget", [](auto&) { return CliRun{{program("stop_spin_budget"), "--timing", "simple"}}; },
                kExitHang,
                {"cycle budget of 2000500000 cycles, the image's own (.rm46.run), spent", "--max-cycles N sets the budget"},
                nullptr},
        CliCase{"max_cycles_over_the_image_budget",
                [](auto&) { return CliRun{{program("stop_spin_budget"), "--max-cycles", "1e5"}}; }, kExitHang,
                {"cycle budget of 100000 cycles spent at"}, nullptr},
        // a first word that is no file and one slip from a subcommand
        CliCase{"mistyped_subcommand", [](auto&) { return CliRun{{"swep", "--function", "sinf"}}; }, kExitBadInput,
                {"rm46sim: swep is no image file; did you mean 'rm46sim sweep'?", "\n  sweep-merge  add up"},
                nullptr},
        CliCase{"stall", [](auto&) { return CliRun{{program("stop_stall")}}; }, kExitStall,
                {"stall (exit status 11)", "polling SCI/LIN FLR"}, nullptr},
        CliCase{"interrupted",
                [](auto& d) {
                  return CliRun{{program("chatty_spin"), "--serial", d + "/s.txt", "--report", d + "/r.json",
                                 "--max-cycles", "1e18"},
                                nullptr, 300, SIGINT, runUnderWay()};
                },
                kExitInterrupted, {"interrupted (exit status 8)", "<spin"},
                [](const Cli&, const std::string& d) {
                  nlohmann::json j = reportOf(d);
                  EXPECT_EQ(j["stop"]["reason"], "interrupted");
                  EXPECT_EQ(j["stop"]["exit_status"], kExitInterrupted);
                  std::string line = chattyText().substr(0, 64);
                  EXPECT_EQ(slurp(d + "/s.txt"), line);
                  EXPECT_EQ(j["serial"]["text"], line);
                }},
        CliCase{"terminated",
                [](auto& d) {
                  return CliRun{{program("chatty_spin"), "--report", d + "/r.json", "--max-cycles", "1e18"}, nullptr,
                                300, SIGTERM, runUnderWay()};
                },
                kExitInterrupted, {"interrupted (exit status 8)"},
                [](const Cli& r, const std::string& d) {
                  EXPECT_EQ(reportOf(d)["stop"]["reason"], "interrupted");
                  EXPECT_EQ(r.out, chattyText().substr(0, 64));
                }},
        // a debugger that stops reading cannot hold the run: a signal ends it
        CliCase{"interrupted_while_a_debugger_reads_nothing",
                [](auto& d) {
                  return CliRun{{program("hello"), "--gdb", "0", "--gdb-wait", "--report", d + "/r.json"}, nullptr, 0,
                                SIGINT, debuggerThatReadsNothing()};
                },
                kExitInterrupted, {"interrupted while the debugger at", "interrupted (exit status 8)"},
                [](const Cli&, const std::string& d) { EXPECT_EQ(reportOf(d)["stop"]["reason"], "interrupted"); }},
        // a signal while waiting for a terminal ends the wait and the run before the first instruction;
        // --pty-wait without a number waits 30 s
        CliCase{"interrupted_waiting_for_a_terminal",
                [](auto& d) {
                  return CliRun{{program("hello"), "--serial", "pty", "--pty-wait", "--report", d + "/r.json"},
                                nullptr, 100, SIGINT,
                                [](const std::string& d) { return slurp(d + "/stderr").find("waiting up to") != std::string::npos; }};
                },
                kExitInterrupted, {"interrupted (exit status 8)", "waiting up to 30 s for a terminal"},
                [](const Cli&, const std::string& d) {
                  nlohmann::json j = reportOf(d);
                  EXPECT_EQ(j["stop"]["reason"], "interrupted");
                  EXPECT_EQ(j["instructions"], 0);
                }},
        CliCase{"symbol_not_utf8_nor_printable",
                [](auto& d) {
                  return CliRun{{renamedSymbol(d, "_start", "\x1b[2J\xff\xfe"), "--max-cycles", "20", "--report",
                                 d + "/r.json"}};
                },
                kExitHang, {"\\x1b[2J\\xff\\xfe"},
                [](const Cli& r, const std::string& d) {
                  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
                  nlohmann::json j = reportOf(d);
                  EXPECT_EQ(j["stop"]["exit_status"], kExitHang);
                  EXPECT_NE(j["stop"]["message"].get<std::string>().find("\x1b[2J\xef\xbf\xbd"), std::string::npos);
                }},
        // without --pty-wait the run does not wait for a terminal, and says so with the port's path
        CliCase{"pty_without_wait", [](auto&) { return CliRun{{program("hello"), "--serial", "pty"}}; }, kExitOk,
                {"rm46sim: serial port on /dev/pts/", "running without waiting for a terminal"},
                [](const Cli& r, auto&) { EXPECT_EQ(r.err.find("waiting up to"), std::string::npos) << r.err; }},
        CliCase{"pty_wait_seconds",
                [](auto&) { return CliRun{{program("hello"), "--serial", "pty", "--pty-wait", "1"}}; }, kExitOk,
                {"waiting up to 1 s for a terminal to open it", "no terminal opened /dev/pts/"}, nullptr},
        // a trace file alone turns tracing on: the same trace as with --trace
        CliCase{"trace_file_alone",
                [](auto& d) { return CliRun{{program("hello"), "--trace-file", d + "/t.txt"}}; }, kExitOk, {},
                [](const Cli&, const std::string& d) {
                  Cli both = runCli(CliRun{{program("hello"), "--trace", "--trace-file", d + "/both.txt"}}, d);
                  ASSERT_EQ(both.status, kExitOk) << both.err;
                  std::string alone = slurp(d + "/t.txt");
                  EXPECT_GT(std::count(alone.begin(), alone.end(), '\n'), 100) << alone;
                  EXPECT_EQ(alone, slurp(d + "/both.txt"));
                }},
        CliCase{"trace_from_unknown_symbol",
                [](auto& d) { return CliRun{{program("hello"), "--trace-from", "no_such_function", "--trace-file", d + "/t"}}; },
                kExitBadInput, {"no symbol 'no_such_function' to trace from"}, nullptr},
        CliCase{"trace_bracket_beyond_the_run",
                [](auto& d) { return CliRun{{program("hello"), "--trace-bracket", "3", "--trace-file", d + "/t"}}; },
                kExitOk, {"--trace-bracket 3: the run had 0 brackets; the trace holds no instructions"},
                [](const Cli&, const std::string& d) {
                  std::string t = slurp(d + "/t");
                  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1) << "the header line only: " << t;
                }},
        CliCase{"pty_nobody_reads",
                [](auto& d) {
                  return CliRun{{program("chatty"), "--serial", "pty", "--pty-wait", "0", "--report", d + "/r.json"}};
                },
                kExitOk, {"bytes dropped: no terminal was reading"},
                [](const Cli& r, const std::string& d) {
                  nlohmann::json j = reportOf(d);
                  EXPECT_EQ(j["serial"]["dropped"], j["serial"]["bytes"]);
                  EXPECT_TRUE(isChattyText(j["serial"]["text"]));
                  std::string n = std::to_string(j["serial"]["bytes"].get<int>());
                  EXPECT_NE(r.err.find("serial: " + n + " bytes dropped"), std::string::npos) << r.err;
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// The option names in `text`: -x and --xyz words, each at the start of a word.
std::set<std::string> optionNames(const std::string& text) {
  std::set<std::string> names;
  // A name starts only at the beginning of the text or after white space, a comma or a backquote,
  // so the "-wait" inside "--pty-wait" is no option of its own. The capture leaves out that
  // leading character.
  static const std::regex option(R"((?:^|[\s,`])(--?[a-z][a-z0-9-]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

// Every option --help lists is in the option table of docs/simulator.md, and every option there is in --help.
TEST(CliHelp, OptionsAreTheDocumentedTable) {
  std::string dir = freshDir("help");
  Cli r = runCli(CliRun{{"--help"}}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t options = r.out.find("\nOptions:\n");
  ASSERT_NE(options, std::string::npos) << r.out;
  std::string help;  // the first word of each option line: its names
  std::istringstream lines(r.out.substr(options + 10));
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("  -")) help += line.substr(0, line.find_first_of(" ", 2)) + "\n";
  std::string readme = slurp(RM46_OPTIONS_PAGE), table;  // the first cell of each row of the option table
  size_t at = readme.find("\n| Option | Meaning |\n");
  ASSERT_NE(at, std::string::npos) << "no option table in " << RM46_OPTIONS_PAGE;
  std::istringstream rows(readme.substr(at + 1));
  std::getline(rows, table);  // the header
  table.clear();
  for (std::string row; std::getline(rows, row) && row.starts_with("|");)
    table += row.substr(1, row.find(" |", 1)) + "\n";
  std::set<std::string> inHelp = optionNames(help), inReadme = optionNames(table);
  EXPECT_GT(inHelp.size(), 10u) << help;
  for (const std::string& o : inHelp) EXPECT_TRUE(inReadme.count(o)) << o << " is in --help, not in " << RM46_OPTIONS_PAGE;
  for (const std::string& o : inReadme) EXPECT_TRUE(inHelp.count(o)) << o << " is in " << RM46_OPTIONS_PAGE << ", not in --help";
  fs::remove_all(dir);
}

// A terminal that attaches sees what is sent from then on, nothing queued while it was away.
TEST(PtySink, DropsWhileDetachedAndDeliversOnceATerminalReads) {
  std::shared_ptr<PtySink> p = makePtySink();
  for (int i = 0; i < 100; ++i) p->put('x');
  EXPECT_EQ(p->dropped(), 100u);
  // O_NOCTTY keeps the port from becoming the controlling terminal of the test program.
  int s = open(p->path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(s, 0);
  // The sink must have noticed the terminal before the next put, or "abc" could be dropped like
  // the bytes before it.
  EXPECT_TRUE(p->waitForTerminal(1000));
  for (char c : std::string("abc")) p->put(uint8_t(c));
  EXPECT_EQ(p->dropped(), 100u);
  char buf[16] = {};
  std::string got;
  // A read may return fewer than three bytes, so the loop collects them, and the poll limit turns
  // a missing byte into a failure instead of a hang. "abc" has no newline, so it is readable only
  // if the port does not work line by line.
  while (got.size() < 3) {
    pollfd f{s, POLLIN, 0};
    ASSERT_GT(poll(&f, 1, 2000), 0) << "nothing to read";
    ssize_t n = read(s, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, size_t(n));
  }
  EXPECT_EQ(got, "abc");
  EXPECT_TRUE(p->drain(1000));
  close(s);
}

// A terminal that has the port open but does not read holds the board back for a while, then loses
// bytes instead of stopping it for good.
TEST(PtySink, TerminalThatStopsReadingLosesBytesButDoesNotStallTheBoard) {
  std::shared_ptr<PtySink> p = makePtySink();
  int s = open(p->path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(s, 0);
  ASSERT_TRUE(p->waitForTerminal(1000));
  const unsigned n = 200000;  // far more than a pseudo-terminal queues
  // Nothing reads from `s`, so the queue fills up during this loop. That the loop ends at all is
  // part of the test, as a put that waited for good would hang here.
  for (unsigned i = 0; i < n; ++i) p->put('y');
  EXPECT_GT(p->dropped(), 0u);
  EXPECT_LT(p->dropped(), n) << "the queue took some";
  // Lost bytes are counted but are no output error, unlike a failed write to a file.
  EXPECT_TRUE(p->error().empty()) << p->error();
  close(s);
}

// A terminal attached from the start gets every byte, and the port stays open until it has read
// them: the reader sees the whole text before the end of the stream.
TEST(PtySink, AttachedTerminalReadsEverything) {
  std::string dir = freshDir("pty_attached");
  std::string errPath = dir + "/stderr";
  // runCli returns only after the program has ended, but here the port must be read while it runs,
  // so the test starts the child itself.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(open("/dev/null", O_WRONLY), 1);
    dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    execl(RM46SIM_CLI, RM46SIM_CLI, program("chatty").c_str(), "--serial", "pty", "--pty-wait", "20", "--report",
          (dir + "/r.json").c_str(), nullptr);
    _exit(127);
  }
  std::string path;
  // At most 500 tries of 20 ms, about 10 s, which stays within the 20 s the simulator waits for a
  // terminal.
  for (int i = 0; i < 500 && path.empty(); ++i) {
    std::string e = slurp(errPath);
    size_t a = e.find("serial port on "), b = e.find(';', a);
    // "serial port on " is 15 characters long, so "serial port on /dev/pts/3;" gives "/dev/pts/3".
    // Waiting for the semicolon as well avoids taking a path that is only partly written.
    if (a != std::string::npos && b != std::string::npos) path = e.substr(a + 15, b - a - 15);
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(path.empty()) << slurp(errPath);
  int s = open(path.c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(s, 0) << path;
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd f{s, POLLIN, 0};
    // Twenty seconds without data or hang-up end the loop; the comparisons below then show what is
    // missing.
    if (poll(&f, 1, 20000) <= 0) break;
    ssize_t n = read(s, buf, sizeof buf);
    if (n <= 0) break;  // the simulator closed its side
    got.append(buf, size_t(n));
  }
  close(s);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == kExitOk) << slurp(errPath);
  nlohmann::json j = nlohmann::json::parse(slurp(dir + "/r.json"));
  EXPECT_EQ(j["serial"]["dropped"], 0);
  EXPECT_EQ(got.size(), j["serial"]["text"].get<std::string>().size());
  // Written as a plain truth check so that a mismatch does not print two texts of some 80000
  // bytes; the size comparison before it gives a short hint instead.
  EXPECT_TRUE(got == j["serial"]["text"]);
  // Reader and report could agree on a wrong text, so the result is also held against the known
  // one.
  EXPECT_TRUE(isChattyText(got));
  EXPECT_EQ(slurp(errPath).find("dropped"), std::string::npos) << slurp(errPath);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace rm46::sim::test
