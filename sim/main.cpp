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
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board/simulator.hpp"
#include "cli/outputs.hpp"
#include "report/profile.hpp"

namespace {

std::atomic<rm46::sim::Simulator*> gSim{nullptr};
volatile std::sig_atomic_t gSignal = 0;

extern "C" void onSignal(int sig) {
  gSignal = sig;
  if (rm46::sim::Simulator* s = gSim.load()) s->interrupt();
}

// A whole number of cycles, at least 1; "2e9" is one, "1.5" and "-3" are not.
std::optional<uint64_t> parseCycles(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || errno || !(v >= 1 && v < 1.8e19) || v != std::floor(v)) return std::nullopt;
  return uint64_t(v);
}

std::string json(const nlohmann::json& j) {
  // Symbol names come from the image and need not be UTF-8: such bytes become U+FFFD.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace rm46::sim;
  rm46::cli::Stderr err;  // before any file is opened
  CLI::App app{"Runs an RM46L852 (Cortex-R4F) firmware ELF image on a simulated board.\n"
               "Serial output goes to stdout (or --serial), the run summary to stderr."};
  std::string elf, serial = "-", report, unimpl = "error", traceFile, profile;
  Options o;
  bool quiet = false;
  int ptyWait = 30;
  std::string maxCyclesText = std::to_string(o.maxCycles);
  app.add_option("image", elf, "ELF image to load into flash")->required();
  app.add_option("--timing", o.timing, "timing model: r4f (Cortex-R4F pipeline) or simple")->capture_default_str();
  app.add_option("--osc", o.oscMHz,
                 "oscillator (OSCIN) frequency in MHz: 5 to 20, the range the data sheet allows for a crystal or "
                 "resonator (the LaunchPad has 16)")
      ->check(CLI::Range(5.0, 20.0))
      ->capture_default_str();
  app.add_option("--max-cycles", maxCyclesText, "cycle budget (a whole number); the run stops with status 3 when spent")
      ->capture_default_str();
  app.add_option("--serial", serial, "serial output: - (stdout), FILE, or pty (a pseudo-terminal; its path is printed)")
      ->capture_default_str();
  app.add_option("--pty-wait", ptyWait,
                 "with --serial pty: seconds to wait for a terminal before running, and at the end for it to read "
                 "what was sent")
      ->check(CLI::Range(0, 3600))
      ->capture_default_str();
  app.add_option("--unimplemented", unimpl, "access to an address the board does not implement: error or warning")
      ->check(CLI::IsMember({"error", "warning"}))
      ->capture_default_str();
  app.add_flag("--trace", o.trace, "print every executed instruction (to stderr or --trace-file)");
  app.add_option("--trace-file", traceFile, "file for --trace output");
  app.add_flag("--no-time-skip", [&](int64_t) { o.timeSkip = false; }, "emulate every poll of a busy transmitter");
  app.add_option("--report", report, "write the JSON report to this file");
  app.add_option("--profile", profile, "write cycles per function and stalls by cause to this JSON file; "
                                       "a short table goes to stderr");
  app.add_flag("-q,--quiet", quiet, "no run summary");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitBadInput;
  }
  auto say = [&](const std::string& m) { err.print(m); };
  if (auto c = parseCycles(maxCyclesText)) {
    o.maxCycles = *c;
  } else {
    say(fmt::format("rm46sim: --max-cycles {}: not a whole number of cycles from 1 to 1.8e19\n", maxCyclesText));
    return kExitBadInput;
  }
  o.unimplemented = unimpl == "warning" ? UnimplementedAccess::Warning : UnimplementedAccess::Error;

  // The first output that could not be written ends the run (status kExitOutput).
  std::string outputError;
  auto outputFailed = [&](const std::string& m) {
    if (outputError.empty()) outputError = m;
    if (Simulator* s = gSim.load()) s->requestStop(StopReason::OutputError, m);
  };
  err.onError = outputFailed;
  o.onWarning = [&](std::string_view m) { say(fmt::format("rm46sim: warning: {}\n", m)); };

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // Every output is opened (or its temporary file created) before the image is loaded.
  std::unique_ptr<rm46::cli::CheckedStream> trace;
  std::unique_ptr<rm46::cli::ReportFile> reportOut, profileOut;
  std::shared_ptr<PtySink> pty;
  try {
    if (serial != "-" && serial != "pty") rm46::cli::refuseImageAsOutput(serial, "--serial", elf);
    if (!traceFile.empty()) rm46::cli::refuseImageAsOutput(traceFile, "--trace-file", elf);
    if (!report.empty()) rm46::cli::refuseImageAsOutput(report, "--report", elf);
    if (!profile.empty()) rm46::cli::refuseImageAsOutput(profile, "--profile", elf);
    if (serial == "-") o.serial = makeStdoutSink();
    else if (serial == "pty") {
      pty = makePtySink();
      o.serial = pty;
      say(fmt::format("rm46sim: serial port on {}; waiting up to {} s for a terminal to open it\n", pty->path(),
                      ptyWait));
      bool attached = false;
      for (int waited = 0; !attached && waited <= ptyWait * 1000 && !gSignal; waited += 100)
        attached = pty->waitForTerminal(std::min(100, ptyWait * 1000));
      if (!attached && !gSignal) say(fmt::format("rm46sim: no terminal opened {}; running anyway\n", pty->path()));
    } else o.serial = makeFileSink(serial);
    o.serial->onError = outputFailed;
    if (o.trace || !traceFile.empty()) {
      if (traceFile.empty()) {
        trace = std::make_unique<rm46::cli::CheckedStream>(2, "standard error", false);
      } else {
        int fd = open(traceFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) throw std::runtime_error(fmt::format("cannot open trace file {}: {}", traceFile, std::strerror(errno)));
        trace = std::make_unique<rm46::cli::CheckedStream>(fd, "trace file " + traceFile, true);
      }
      std::setvbuf(trace->file(), nullptr, _IOLBF, 0);
      trace->onError = outputFailed;
      o.traceOut = trace->file();
    }
    if (!report.empty()) reportOut = std::make_unique<rm46::cli::ReportFile>(report, "report");
    if (!profile.empty()) profileOut = std::make_unique<rm46::cli::ReportFile>(profile, "profile");
  } catch (const std::exception& e) {
    say(fmt::format("rm46sim: {}\n", e.what()));
    return kExitBadInput;
  }

  int status;
  try {
    Simulator sim(elf, o);
    std::unique_ptr<rm46::report::Profile> prof;
    if (!profile.empty()) prof = std::make_unique<rm46::report::Profile>(sim);
    gSim = &sim;
    if (gSignal) sim.interrupt();
    if (!outputError.empty()) sim.requestStop(StopReason::OutputError, outputError);
    RunResult r = sim.run();
    status = r.exitStatus;
    if (!quiet) say(sim.summary());
    if (pty && pty->dropped())  // a loss, so also without the summary
      say(fmt::format("{}serial: {} bytes dropped: no terminal was reading {}\n", quiet ? "rm46sim: " : "  ",
                      pty->dropped(), pty->path()));
    auto writeOut = [&](rm46::cli::ReportFile& f, const std::string& text) {
      try {
        f.commit(text);
      } catch (const std::runtime_error& e) {
        outputFailed(e.what());
      }
    };
    if (prof) {
      prof->finish();
      say(prof->table());
      writeOut(*profileOut, json(prof->json()));
    }
    if (reportOut) {
      nlohmann::json j = sim.report();
      if (pty) j["serial"]["dropped"] = pty->dropped();
      writeOut(*reportOut, json(j));
    }
    gSim = nullptr;
  } catch (const LoadError& e) {
    say(fmt::format("rm46sim: cannot load image: {}\n", e.what()));
    status = kExitBadInput;
  } catch (const std::invalid_argument& e) {
    say(fmt::format("rm46sim: {}\n", e.what()));
    status = kExitBadInput;
  } catch (const std::exception& e) {
    say(fmt::format("rm46sim: internal error: {}\n", e.what()));
    status = kExitEmulator;
  }
  gSim = nullptr;
  if (trace) {
    trace->close();
    if (!trace->error().empty()) outputFailed(trace->error());
  }
  if (o.serial) {
    o.serial->flush();
    if (!o.serial->error().empty()) outputFailed(o.serial->error());
  }
  if (pty && !pty->drain(ptyWait * 1000))
    say(fmt::format("rm46sim: the terminal on {} had not read everything after {} s\n", pty->path(), ptyWait));
  if (!outputError.empty()) {
    say(fmt::format("rm46sim: {}\n", outputError));
    status = kExitOutput;
  }
  return status;
}
