// rm46sim: runs an RM46L852 firmware image on the simulated board. Command line only; the work is
// in the library (board/simulator.hpp).
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board/simulator.hpp"
#include "report/profile.hpp"

int main(int argc, char** argv) {
  using namespace rm46::sim;
  CLI::App app{"Runs an RM46L852 (Cortex-R4F) firmware ELF image on a simulated board.\n"
               "Serial output goes to stdout (or --serial), the run summary to stderr."};
  std::string elf, serial = "-", report, unimpl = "error", traceFile, profile;
  Options o;
  bool quiet = false;
  int ptyWait = 30;
  double maxCycles = double(o.maxCycles);
  app.add_option("image", elf, "ELF image to load into flash")->required();
  app.add_option("--timing", o.timing, "timing model: r4f (Cortex-R4F pipeline) or simple")->capture_default_str();
  app.add_option("--osc", o.oscMHz, "oscillator (OSCIN) frequency in MHz")->capture_default_str();
  app.add_option("--max-cycles", maxCycles, "cycle budget; the run stops with status 3 when spent")->capture_default_str();
  app.add_option("--serial", serial, "serial output: - (stdout), FILE, or pty (a pseudo-terminal; its path is printed)")
      ->capture_default_str();
  app.add_option("--pty-wait", ptyWait, "with --serial pty: seconds to wait for a terminal before running")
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
  if (!(maxCycles >= 1 && maxCycles < 1.8e19)) {
    fmt::print(stderr, "rm46sim: --max-cycles {} is out of range\n", maxCycles);
    return kExitBadInput;
  }
  o.maxCycles = uint64_t(maxCycles);
  o.unimplemented = unimpl == "warning" ? UnimplementedAccess::Warning : UnimplementedAccess::Error;

  std::FILE* trace = nullptr;
  std::shared_ptr<PtySink> pty;
  try {
    if (serial == "-") o.serial = makeStdoutSink();
    else if (serial == "pty") {
      pty = makePtySink();
      o.serial = pty;
      fmt::print(stderr, "rm46sim: serial port on {}; waiting up to {} s for a terminal to open it\n", pty->path(),
                 ptyWait);
      if (!pty->waitForTerminal(ptyWait * 1000))
        fmt::print(stderr, "rm46sim: no terminal opened {}; running anyway\n", pty->path());
    } else o.serial = makeFileSink(serial);
    if (!traceFile.empty()) {
      trace = std::fopen(traceFile.c_str(), "w");
      if (!trace) throw std::runtime_error(fmt::format("cannot open trace file {}", traceFile));
      o.traceOut = trace;
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "rm46sim: {}\n", e.what());
    return kExitBadInput;
  }

  int status;
  try {
    Simulator sim(elf, o);
    std::unique_ptr<rm46::report::Profile> prof;
    if (!profile.empty()) prof = std::make_unique<rm46::report::Profile>(sim);
    RunResult r = sim.run();
    status = r.exitStatus;
    if (!quiet) fmt::print(stderr, "{}", sim.summary());
    if (prof) {
      prof->finish();
      fmt::print(stderr, "{}", prof->table());
      try {
        prof->writeJson(profile);
      } catch (const std::runtime_error& e) {
        fmt::print(stderr, "rm46sim: {}\n", e.what());
        status = status ? status : kExitBadInput;
      }
    }
    if (!report.empty()) {
      std::ofstream out(report);
      out << sim.report().dump(2) << "\n";
      if (!out) {
        fmt::print(stderr, "rm46sim: cannot write report {}\n", report);
        status = status ? status : kExitBadInput;
      }
    }
  } catch (const LoadError& e) {
    fmt::print(stderr, "rm46sim: cannot load image: {}\n", e.what());
    status = kExitBadInput;
  } catch (const std::invalid_argument& e) {
    fmt::print(stderr, "rm46sim: {}\n", e.what());
    status = kExitBadInput;
  } catch (const std::exception& e) {
    fmt::print(stderr, "rm46sim: internal error: {}\n", e.what());
    status = kExitEmulator;
  }
  if (trace) std::fclose(trace);
  if (pty) sleep(1);  // let a terminal on the other side read the last characters
  return status;
}
