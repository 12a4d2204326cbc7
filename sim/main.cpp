// rm46sim: runs an RM46L852 firmware image on the simulated board. Command line only; the work is
// in the library (board/simulator.hpp).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board/models.hpp"
#include "board/simulator.hpp"
#include "cli/outputs.hpp"
#include "cli/parse.hpp"
#include "cli/subcommands.hpp"
#include "gdb/board_target.hpp"
#include "gdb/server.hpp"
#include "report/profile.hpp"
#include "sweep/cli.hpp"
#include "timing/r4f/params.hpp"

namespace {

// Turns the command line into simulator options, opens the outputs, runs the image and maps the
// outcome to an exit status. main passes one Request, one Session and one Outputs through
// completeOptions, openOutputs, runImage and closeOutputs, in that order: options are checked
// before anything is opened, and files are opened before the run and renamed into place after it.
// An output failure does not throw through the run; Session keeps it and closeOutputs turns it
// into the status. gSim is the simulator now running, through which the signal handler and
// Session::failed ask it to stop.
std::atomic<rm46::sim::Simulator*> gSim{nullptr};
constexpr int kPtyWaitSeconds = 30;  // --pty-wait without a number; and the end's wait for a reader
// Outlives the moment of the signal: openPty, runImage and the debugger setup read it to notice a
// signal that came while gSim was still null.
volatile std::sig_atomic_t gSignal = 0;

extern "C" void onSignal(int sig) {
  // Stored before gSim is read, while runImage sets gSim before it reads gSignal. In either
  // interleaving at least one side sees the other, so a signal during start-up is not lost.
  gSignal = sig;
  if (rm46::sim::Simulator* s = gSim.load()) s->interrupt();
}

// A whole number of cycles, at least 1; "2e9" is one, "1.5" and "-3" are not.
std::optional<uint64_t> parseCycles(const std::string& text) {
  // strtod sets errno on a range error but does not clear it on success; a leftover value would
  // reject good input.
  errno = 0;
  char* end = nullptr;
  // Parsing as a double is what admits exponents: "1e3" gives 1000. Whole numbers are exact up to
  // 2^53.
  double v = std::strtod(text.c_str(), &end);
  // *end rejects trailing text such as "100k". The range is written as a negated conjunction so
  // that NaN fails it, and its upper limit lies below 2^64 (about 1.845e19), which keeps the cast
  // to uint64_t defined.
  if (text.empty() || *end || errno || !(v >= 1 && v < 1.8e19) || v != std::floor(v)) return std::nullopt;
  return uint64_t(v);
}

// Seconds for --pty-wait: a whole number from 0 to 3600.
std::optional<int> parsePtyWait(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  // Base 10 is fixed, so "010" is ten, not octal eight.
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || v < 0 || v > 3600) return std::nullopt;
  // The check against 3600 makes the narrowing lossless and keeps the later conversion to
  // milliseconds (at most 3,600,000) within int.
  return int(v);
}

// By default nlohmann's dump throws on invalid UTF-8, which would lose the whole report after a
// finished run; hence the replacing handler.
std::string json(const nlohmann::json& j) {
  // Symbol names come from the image and need not be UTF-8: such bytes become U+FFFD.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

using namespace rm46::sim;

// What the command line asked for.
struct Request {
  // An empty report, traceFile, profile or timingParams means the option was not given.
  std::string elf, serial = "-", report, unimpl = "error", traceFile, profile, timingParams;
  // Kept as text because completeOptions parses it with parseCycles, which takes exponents and has
  // its own error message.
  std::string maxCyclesText;
  std::vector<std::string> inject;
  bool quiet = false, verbose = false;
  std::optional<int> ptyWait;  // --pty-wait given, and its seconds
  std::string ptyWaitText;
  // Owned by the CLI::App, so usable only while that lives. The count() of these two options tells
  // a given option from a default, which the value alone cannot.
  CLI::Option* ptyWaitOption = nullptr;
  CLI::Option* maxCyclesOption = nullptr;
  unsigned profileTop = 12;
  // -1 means no debugger. 0 cannot serve for that, since it asks for a free port.
  int gdbPort = -1;  // --gdb
  bool gdbWait = false;
  // addOptions binds CLI11 directly to fields in here, so the Request must stay where it is until
  // parsing is done.
  Options o;
};

// Standard error and the first output that failed: from then on the run ends (status kExitOutput).
struct Session {
  rm46::cli::Stderr err;  // before any file is opened
  // Empty means no output has failed so far.
  std::string outputError;

  void say(const std::string& m) { err.print(m); }
  // Keeps the first message only, as later failures often follow from it. With no simulator yet
  // the stop request has no receiver; runImage repeats it from outputError once there is one.
  void failed(const std::string& m) {
    if (outputError.empty()) outputError = m;
    if (Simulator* s = gSim.load()) s->requestStop(StopReason::OutputError, m);
  }
  // The callback holds a pointer to this Session, which must therefore outlive every sink and
  // stream it is given to.
  std::function<void(const std::string&)> onFailure() {
    return [this](const std::string& m) { failed(m); };
  }
};

// The outputs, opened (or their temporary files created) before the image is loaded.
struct Outputs {
  // Each stays null unless its option asks for it, and later code tests the pointer rather than
  // the option.
  std::unique_ptr<rm46::cli::OutputFile> serialFile, traceFile, report, profile;
  // Declared after traceFile so that it is destroyed first: it may write to that file's
  // descriptor.
  std::unique_ptr<rm46::cli::CheckedStream> trace;  // into traceFile, or standard error
  // The same sink as Options::serial, held by its own type for path(), dropped() and drain().
  std::shared_ptr<PtySink> pty;
};

void addOptions(CLI::App& app, Request& q) {
  Options& o = q.o;
  // Must come before the option is added: capture_default_str copies the text as it is then into
  // the help.
  q.maxCyclesText = std::to_string(o.maxCycles);
  app.add_option("image", q.elf, "ELF image to load into flash")->required();
  app.add_option("--timing", o.timing, "timing model: " + timingModelChoices())->capture_default_str();
  app.add_option("--timing-params", q.timingParams,
                 "JSON file of r4f model parameters to override, {\"NAME\": value, ...}, by the names of "
                 "docs/timing-model.md (e.g. kDirectMispredict, kFpTiming.Cvt.toEarly)");
  app.add_option("--osc", o.oscMHz,
                 "oscillator (OSCIN) frequency in MHz: 5 to 20, the range the data sheet allows for a crystal or "
                 "resonator (the LaunchPad has 16)")
      ->check(CLI::Validator(
          [](const std::string& v) {
            // CLI11 takes an empty string as valid and any other as the error. For "16MHz" the
            // parse stops at the M, so *end is not zero and the value is refused.
            char* end = nullptr;
            const double mhz = std::strtod(v.c_str(), &end);
            // written so that NaN fails too
            return !v.empty() && !*end && mhz >= 5.0 && mhz <= 20.0
                       ? std::string()
                       : v + " is not a frequency from 5 to 20 MHz (the range the data sheet allows)";
          },
          "MHz"))
      ->capture_default_str();
  q.maxCyclesOption =
      app.add_option("--max-cycles", q.maxCyclesText,
                     "cycle budget (a whole number); the run stops with status 3 when spent. Without it an image "
                     "that states the cycles its run needs (section .rm46.run, e.g. the sweep image) gets those")
          ->capture_default_str();
  app.add_option("--serial", q.serial, "serial output: - (stdout), FILE, or pty (a pseudo-terminal; its path is printed)")
      ->capture_default_str();
  // The option may stand without a value. main first passes the arguments through
  // joinOptionalNumber, with 30 as the number to use.
  q.ptyWaitOption = app.add_option("--pty-wait", q.ptyWaitText,
                 "with --serial pty: wait this many seconds (without a number 30) for a terminal to open the port "
                 "before running, and as long at the end for it to read what was sent; without --pty-wait the run "
                 "starts at once")
      ->expected(0, 1)
      ->type_name("[S]")
      ->default_str(std::to_string(kPtyWaitSeconds));
  app.add_option("--unimplemented", q.unimpl, "access to an address the board does not implement: error or warning")
      ->check(CLI::IsMember({"error", "warning"}))
      ->capture_default_str();
  app.add_flag("--trace", o.trace, "print every executed instruction (to stderr or --trace-file)");
  app.add_option("--trace-file", q.traceFile, "file for the trace; turns tracing on");
  auto* from = app.add_option("--trace-from", o.traceFrom,
                              "trace only the instructions of the calls of this function (a symbol); turns tracing on");
  app.add_option("--trace-bracket", o.traceBracket,
                 "trace only the instructions of cycle-counter bracket N (from 1, as --verbose numbers them): "
                 "its first reading up to its second; turns tracing on")
      ->check(CLI::Validator(
          [](const std::string& v) {
            const auto n = parseCycles(v);  // a whole number from 1
            // parseCycles alone would accept "1e3" as 1000; the search for '.', 'e' and 'E' leaves
            // only plain digits. Numbering from 1 frees 0 to mean no bracket was chosen.
            return n && *n <= std::numeric_limits<unsigned>::max() && v.find_first_of(".eE") == std::string::npos
                       ? std::string()
                       : "not a bracket number (1, 2, ... as --verbose numbers them): " + v;
          },
          ""))
      ->type_name("N")
      ->excludes(from);
  // A callback rather than a bound flag, because giving the option clears a setting.
  app.add_flag("--no-time-skip", [&o](int64_t) { o.timeSkip = false; }, "emulate every poll of a busy transmitter");
  // Hidden: the per-access reference path the fast one is checked against (same counts, slower),
  // and the per-instruction path the block path is checked against.
  app.add_flag("--reference-timing", o.referenceTiming)->group("");
  app.add_flag("--no-block-timing", [&o](int64_t) { o.blockTiming = false; })->group("");
  app.add_flag("--check-block-timing", [&o](int64_t) { o.checkBlockTiming = true; })->group("");
  app.add_option("--inject", q.inject,
                 "fault the board has, from reset or from a cycle on: NAME or NAME@CYCLE, NAME one of " + faultNames() +
                     " (repeatable)");
  app.add_option("--report", q.report, "write the JSON report to this file");
  app.add_option("--profile", q.profile, "write cycles per function and stalls by cause to this JSON file; "
                                         "a table goes to stderr: the timed routines, then the top functions");
  app.add_option("--profile-top", q.profileTop, "functions in the profile's table on stderr")->capture_default_str();
  app.add_flag("-q,--quiet", q.quiet, "no run summary");
  app.add_flag("-v,--verbose", q.verbose, "the summary with every cycle-counter bracket's detail");
  CLI::Option* gdb = app.add_option("--gdb", q.gdbPort,
                                    "serve the GDB remote protocol on 127.0.0.1:PORT (0: a free port; the port is "
                                    "printed); the program runs until a debugger attaches")
                         ->check(CLI::Range(0, 65535));
  app.add_flag("--gdb-wait", q.gdbWait, "with --gdb: hold the CPU at the reset vector until a debugger attaches")
      ->needs(gdb);
}

// The options that need more than CLI11's checks; false (after saying why) on bad input.
bool completeOptions(Request& q, Session& s) {
  if (auto c = parseCycles(q.maxCyclesText)) {
    q.o.maxCycles = *c;
    // Only without --max-cycles may the image's own figure set the budget. Using count() means
    // that typing the default value explicitly still counts as a choice by the user.
    q.o.imageBudget = !q.maxCyclesOption->count();
  } else {
    s.say(fmt::format("rm46sim: --max-cycles {}: not a whole number of cycles from 1 to 1.8e19\n", q.maxCyclesText));
    return false;
  }
  if (q.ptyWaitOption->count()) {
    q.ptyWait = parsePtyWait(q.ptyWaitText);
    if (!q.ptyWait) {
      s.say(fmt::format("rm46sim: --pty-wait={}: not a whole number of seconds from 0 to 3600\n", q.ptyWaitText));
      return false;
    }
    if (q.serial != "pty") {
      s.say(fmt::format("rm46sim: --pty-wait waits for a terminal on the pseudo-terminal: it needs --serial pty "
                        "(the serial output goes to {})\n", q.serial == "-" ? "standard output" : q.serial));
      return false;
    }
  }
  if (!q.timingParams.empty()) {
    try {
      q.o.timingParams = rm46::timing::r4f::readParamsFile(q.timingParams);
    } catch (const std::invalid_argument& e) {
      s.say(fmt::format("rm46sim: --timing-params {}\n", e.what()));
      return false;
    }
    // An error rather than a silent skip: otherwise the results would look as if the overrides had
    // been applied.
    if (q.o.timing != "r4f") {
      s.say(fmt::format("rm46sim: --timing-params {}: the {} timing model has no parameters (they are the r4f "
                        "model's)\n", q.timingParams, q.o.timing));
      return false;
    }
  }
  // Any of the three selections implies tracing. This has to happen before openOutputs, which
  // creates the trace stream only when tracing is on.
  if (!q.traceFile.empty() || !q.o.traceFrom.empty() || q.o.traceBracket) q.o.trace = true;
  // The IsMember check has already limited the text to two words, so whatever is not "warning" is
  // "error".
  q.o.unimplemented = q.unimpl == "warning" ? UnimplementedAccess::Warning : UnimplementedAccess::Error;
  for (const std::string& f : q.inject) {
    try {
      // Repeated options accumulate in command-line order; the first bad one ends the program
      // before any output is opened.
      q.o.inject.push_back(parseInjection(f));
    } catch (const std::invalid_argument& e) {
      s.say(fmt::format("rm46sim: --inject {}: {}\n", f, e.what()));
      return false;
    }
  }
  // Captures the Session by reference, so it must outlive each simulator made from these options.
  q.o.onWarning = [&s](std::string_view m) { s.say(fmt::format("rm46sim: warning: {}\n", m)); };
  return true;
}

void catchSignals() {
  struct sigaction sa {};
  // The zeroed flags leave out SA_RESTART, so a blocking system call is interrupted by the signal
  // instead of being resumed.
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// --serial pty: the port, and with --pty-wait a wait for a terminal to open it.
std::shared_ptr<PtySink> openPty(const Request& q, Session& s) {
  std::shared_ptr<PtySink> pty = makePtySink();
  if (!q.ptyWait) {
    s.say(fmt::format("rm46sim: serial port on {}; running without waiting for a terminal (--pty-wait waits)\n",
                      pty->path()));
    return pty;
  }
  int wait = *q.ptyWait;
  s.say(fmt::format("rm46sim: serial port on {}; waiting up to {} s for a terminal to open it\n", pty->path(), wait));
  bool attached = false;
  // Waits in slices of at most 100 ms so that a signal is noticed soon even when the wait is an
  // hour. The <= lets --pty-wait=0 through once, with a timeout of min(100, 0) = 0: a single look
  // without waiting.
  for (int waited = 0; !attached && waited <= wait * 1000 && !gSignal; waited += 100)
    attached = pty->waitForTerminal(std::min(100, wait * 1000));
  // A missing terminal is no error. After a signal the message is left out, and runImage passes
  // the interrupt on to the new simulator.
  if (!attached && !gSignal) s.say(fmt::format("rm46sim: no terminal opened {}; running anyway\n", pty->path()));
  return pty;
}

// Throws naming the output that cannot be opened, or that would overwrite the image or another output.
Outputs openOutputs(Request& q, Session& s) {
  using rm46::cli::OutputFile;
  Outputs out;
  Options& o = q.o;
  // "-" and "pty" are reserved words here; a file of that name has to be written with a path, such
  // as ./pty.
  const bool serialFile = q.serial != "-" && q.serial != "pty";
  // Every path is registered before the first output is opened, so a clash between two of them
  // ends the program before any file is touched.
  rm46::cli::OutputCheck check;
  check.input(q.elf, "the image itself");
  if (serialFile) check.output(q.serial, "--serial");
  if (!q.traceFile.empty()) check.output(q.traceFile, "--trace-file");
  if (!q.report.empty()) check.output(q.report, "--report");
  if (!q.profile.empty()) check.output(q.profile, "--profile");
  if (q.serial == "-") {
    o.serial = makeStdoutSink();
  } else if (q.serial == "pty") {
    o.serial = out.pty = openPty(q, s);
  } else {
    out.serialFile = std::make_unique<OutputFile>(q.serial, "serial output file");
    // The sink writes through a stream that out.serialFile owns, so closeOutputs flushes the sink
    // before it commits the file.
    o.serial = makeStreamSink(out.serialFile->stream(), q.serial);
  }
  o.serial->onError = s.onFailure();
  if (o.trace || !q.traceFile.empty()) {
    if (q.traceFile.empty()) {
      out.trace = std::make_unique<rm46::cli::CheckedStream>(2, "standard error", false);
    } else {
      out.traceFile = std::make_unique<OutputFile>(q.traceFile, "trace file");
      out.trace = std::make_unique<rm46::cli::CheckedStream>(out.traceFile->fd(), "trace file " + q.traceFile, false);
    }
    // Line buffering keeps trace lines whole among the messages on standard error. setvbuf has to
    // come before the first write to the stream.
    std::setvbuf(out.trace->file(), nullptr, _IOLBF, 0);
    out.trace->onError = s.onFailure();
    // A borrowed FILE*: out.trace must stay open until the run is over.
    o.traceOut = out.trace->file();
  }
  // Opened now although filled after the run, so that a path that cannot be written is reported
  // before a long simulation rather than after it.
  if (!q.report.empty()) out.report = std::make_unique<OutputFile>(q.report, "report");
  if (!q.profile.empty()) out.profile = std::make_unique<OutputFile>(q.profile, "profile");
  return out;
}

// An output into its temporary file and renamed into place; a failure is an output error.
void commit(rm46::cli::OutputFile& f, const std::string& text, Session& s) {
  try {
    f.commit(text);
  } catch (const std::runtime_error& e) {
    // Recorded instead of rethrown, so the remaining outputs are still written.
    s.failed(e.what());
  }
}

// Summary, dropped serial bytes, profile and report of a finished run.
void writeResults(Simulator& sim, rm46::report::Profile* prof, const Request& q, Outputs& out, Session& s) {
  if (!q.quiet) s.say(sim.summary(q.verbose));
  // Without the option traceBracket is 0, which is never greater than the size. With
  // --trace-bracket 5 and 3 brackets run, the message explains the empty trace.
  if (q.o.traceBracket > sim.brackets().size())
    s.say(fmt::format("rm46sim: --trace-bracket {}: the run had {} brackets; the trace holds no instructions\n",
                      q.o.traceBracket, sim.brackets().size()));
  if (out.pty && out.pty->dropped())  // a loss, so also without the summary
    s.say(fmt::format("{}serial: {} bytes dropped: no terminal was reading {}\n", q.quiet ? "rm46sim: " : "  ",
                      out.pty->dropped(), out.pty->path()));
  // The table is printed even with --quiet, which drops only the summary.
  if (prof) {
    prof->finish();
    s.say(prof->table(q.profileTop));
    commit(*out.profile, json(prof->json()), s);
  }
  if (out.report) {
    nlohmann::json j = sim.report();
    // Added only for a pseudo-terminal, from the same counter as the message above.
    if (out.pty) j["serial"]["dropped"] = out.pty->dropped();
    commit(*out.report, json(j), s);
  }
}

// --gdb: the run under the debugger's control, then on to its end if the debugger detached.
int runDebugged(const Request& q, Outputs& out, Session& s) {
  // Replaced with each new board, so after a reset the profile covers only the run since then.
  std::unique_ptr<rm46::report::Profile> prof;
  rm46::gdb::BoardTarget target([&] { return std::make_unique<Simulator>(q.elf, q.o); },
                                [&](Simulator& sim) {  // the first board and each one after a reset
                                  // Redirects signals and output failures to the new board; the
                                  // previous one is no longer the running one.
                                  gSim = &sim;
                                  if (!q.profile.empty()) prof = std::make_unique<rm46::report::Profile>(sim);
                                  // A signal or an output failure may precede this board, so both
                                  // are passed on again here, as in runImage.
                                  if (gSignal) sim.interrupt();
                                  if (!s.outputError.empty()) sim.requestStop(StopReason::OutputError, s.outputError);
                                });
  // Optional so that only the construction lies inside the try, while the server stays in scope
  // for serve().
  std::optional<rm46::gdb::Server> server;
  try {
    rm46::gdb::ServerOptions so;
    // The option's range check, 0 to 65535, makes this cast lossless; negative values do not get
    // here.
    so.port = uint16_t(q.gdbPort);
    so.interrupted = [] { return gSignal != 0; };
    server.emplace(target, std::move(so));
  } catch (const std::runtime_error& e) {
    // Cleared before the return destroys the target and its simulator, so that the handler is not
    // left with a dangling pointer.
    gSim = nullptr;
    s.say(fmt::format("rm46sim: --gdb {}: {}\n", q.gdbPort, e.what()));
    return kExitBadInput;
  }
  const rm46::gdb::Session g = server->serve(q.gdbWait);
  Debugger& d = target.debugger();
  // Both ways yield a RunResult, so a killed session also gets its summary, profile and report.
  const RunResult r = g.end == rm46::gdb::SessionEnd::Killed ? d.kill() : d.runToEnd();
  // Has to run while the target still owns the simulator that the results are read from.
  writeResults(target.simulator(), prof.get(), q, out, s);
  gSim = nullptr;
  return r.exitStatus;
}

// Loads and runs the image; the run's exit status.
int runImage(const Request& q, Outputs& out, Session& s) {
  try {
    // Called inside the try, so a load error from the debugger's board factory gets the same
    // message and status as one from a plain run.
    if (q.gdbPort >= 0) return runDebugged(q, out, s);
    Simulator sim(q.elf, q.o);
    std::unique_ptr<rm46::report::Profile> prof;
    if (!q.profile.empty()) prof = std::make_unique<rm46::report::Profile>(sim);
    unsigned entered = 0;  // calls of the --trace-from function
    // Counts calls only to tell, after the run, whether an empty trace came from a function that
    // was never reached.
    if (!q.o.traceFrom.empty()) sim.onEnter(q.o.traceFrom, [&entered](Simulator&) { ++entered; });
    gSim = &sim;
    // Must follow the assignment to gSim; a signal that came during loading or the terminal wait
    // is passed on here.
    if (gSignal) sim.interrupt();
    if (!s.outputError.empty()) sim.requestStop(StopReason::OutputError, s.outputError);
    int status = sim.run().exitStatus;
    writeResults(sim, prof.get(), q, out, s);
    if (!q.o.traceFrom.empty() && !entered)
      s.say(fmt::format("rm46sim: --trace-from {}: never called; the trace holds no instructions\n", q.o.traceFrom));
    gSim = nullptr;
    return status;
  } catch (const LoadError& e) {
    // Unwinding has already destroyed the simulator. closeOutputs may still call Session::failed,
    // which would otherwise use the stale pointer.
    gSim = nullptr;
    s.say(fmt::format("rm46sim: cannot load image: {}\n", e.what()));
    return kExitBadInput;
  } catch (const std::invalid_argument& e) {
    gSim = nullptr;
    s.say(fmt::format("rm46sim: {}\n", e.what()));
    return kExitBadInput;
  } catch (const std::exception& e) {
    // Last of the handlers because the other two types also derive from std::exception. What
    // arrives here is not blamed on the input, so it gets a status of its own.
    gSim = nullptr;
    s.say(fmt::format("rm46sim: internal error: {}\n", e.what()));
    return kExitEmulator;
  }
}

// Flushes and closes the outputs; an output that failed on the way makes the status kExitOutput.
int closeOutputs(const Request& q, Outputs& out, Session& s, int status) {
  // A file whose writes failed keeps its old contents: its temporary is dropped.
  if (out.trace) {
    // Closing writes out what is still buffered, so error() is read only afterwards; a full disk
    // may show up only at this point.
    out.trace->close();
    if (!out.trace->error().empty()) s.failed(out.trace->error());
    else if (out.traceFile) commit(*out.traceFile, "", s);
  }
  if (q.o.serial) {
    // The same order as for the trace: flush, look for an error, then commit. The empty text adds
    // nothing, as the contents were streamed during the run.
    q.o.serial->flush();
    if (!q.o.serial->error().empty()) s.failed(q.o.serial->error());
    else if (out.serialFile) commit(*out.serialFile, "", s);
  }
  // From here a signal ends the process as usual, also while waiting for the terminal below.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  // A terminal gets up to 30 s to read the rest even without --pty-wait; --pty-wait=0 does not
  // wait. Running out of time prints a message but leaves the exit status alone.
  int drainWait = q.ptyWait.value_or(kPtyWaitSeconds);
  if (out.pty && !out.pty->drain(drainWait * 1000))
    s.say(fmt::format("rm46sim: the terminal on {} had not read everything after {} s\n", out.pty->path(), drainWait));
  // An output failure outranks the run's own status, so a script cannot take a run with incomplete
  // files for a success.
  if (s.outputError.empty()) return status;
  s.say(fmt::format("rm46sim: {}\n", s.outputError));
  return kExitOutput;
}

// main picks the entry point by index, 0 for the sweep and 1 for the merge, so the order here must
// match it.
constexpr rm46::cli::Subcommand kSubcommands[] = {
    {"sweep", "time and score one routine over a range of arguments"},
    {"sweep-merge", "add up the results of a sweep's shards"},
};

// The first word is the image, unless it names a subcommand; one that is no file but a slip away
// from a subcommand was most likely meant as that.
bool mistypedSubcommand(int argc, char** argv) {
  // An option or an existing path is never questioned, so an image file whose name resembles a
  // subcommand still loads.
  if (argc < 2 || argv[1][0] == '-' || std::filesystem::exists(argv[1])) return false;
  auto near = rm46::cli::nearSubcommand(argv[1], kSubcommands);
  if (!near) return false;
  // The suggestion is printed with an explicit length, so it needs no terminating zero.
  std::fprintf(stderr, "rm46sim: %s is no image file; did you mean 'rm46sim %.*s'? The subcommands:\n%s", argv[1],
               int(near->size()), near->data(), rm46::cli::subcommandList(kSubcommands).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Dropping the program's name makes the subcommand word argv[0] for the parser that takes over.
  if (argc > 1 && argv[1] == kSubcommands[0].name) return rm46::sweep::sweepMain(argc - 1, argv + 1);
  if (argc > 1 && argv[1] == kSubcommands[1].name) return rm46::sweep::mergeMain(argc - 1, argv + 1);
  if (mistypedSubcommand(argc, argv)) return kExitBadInput;
  // Declared before the Request and the Outputs so that it is destroyed after them: their error
  // callbacks point to it.
  Session s;
  Request q;
  CLI::App app{"Runs an RM46L852 (Cortex-R4F) firmware ELF image on a simulated board.\n"
               "Serial output goes to stdout (or --serial), the run summary to stderr."};
  addOptions(app, q);
  app.footer("Sweeps: rm46sim sweep IMAGE --function NAME ... and rm46sim sweep-merge RESULTS... (see their --help).");
  std::vector<std::string> words =
      rm46::cli::joinOptionalNumber(argc, argv, "--pty-wait", std::to_string(kPtyWaitSeconds));
  // These pointers lead into the strings of words, which must be neither changed nor destroyed
  // before parsing is done.
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(w.data());
  // A value means the program ends here with that status; an empty result means carry on.
  if (auto status = rm46::cli::parseOrExit(app, int(args.size()), args.data(), kExitBadInput)) return *status;
  if (!completeOptions(q, s)) return kExitBadInput;
  // From here on a failed write to standard error counts as an output error too.
  s.err.onError = s.onFailure();
  // Installed before openOutputs, because the wait for a terminal in there can last up to an hour
  // and ends early only through gSignal.
  catchSignals();
  Outputs out;
  try {
    out = openOutputs(q, s);
  } catch (const std::exception& e) {
    s.say(fmt::format("rm46sim: {}\n", e.what()));
    return kExitBadInput;
  }
  int status = runImage(q, out, s);
  // Reached after failed runs too, so what was traced or sent before an error is still flushed.
  return closeOutputs(q, out, s, status);
}
