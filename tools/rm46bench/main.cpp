// rm46bench: reads the sweep image's serial output (docs/line-protocol.md) from a file, standard
// input or a serial device; writes CSV, JSON and plots and prints the table; compares two results.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <ctime>
#include <iostream>
#include <optional>
#include <string_view>

#include <sys/stat.h>

#include "capture.hpp"
#ifdef RM46BENCH_CALIBRATE
#include "calibrate.hpp"
#endif
#include "cli/outputs.hpp"
#include "cli/parse.hpp"
#include "cli/subcommands.hpp"
#include "report.hpp"

namespace {

// Bad input named before anything is read or written: exit status 2.
struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A path that cannot be examined passes, so a missing file is reported by the code that opens it.
// Directories are refused by name because opening one for reading can succeed on Linux and fail
// only at the first read.
void refuseDirectory(const std::string& path, const std::string& what) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw BadInput(path + " is a directory, not " + what);
}

// An output that is an input or another output: refused before anything is read (status 2).
void checkOutput(rm46::cli::OutputCheck& check, const std::string& path, const std::string& what) {
  // The check's error is rethrown as BadInput, which turns exit status 1 into 2.
  try {
    check.output(path, what);
  } catch (const std::runtime_error& e) {
    throw BadInput(e.what());
  }
}

// A directory ends the program with status 2 through BadInput; a file that cannot be opened or
// understood gives status 1.
rm46bench::Results loadJson(const std::string& path) {
  refuseDirectory(path, "a results.json");
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open results " + path);
  nlohmann::json j;
  // Covers both the parsing and fromJson, so broken syntax and a missing or mistyped field give
  // the same message with the path.
  try {
    in >> j;
    return rm46bench::fromJson(j);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(path + " is not a results.json of rm46bench: " + e.what());
  }
}


// main registers its subcommands by index into this table, so the order is fixed: 0 is read, 1 is
// compare and 2, in builds with RM46BENCH_CALIBRATE, is calibrate. The same table feeds the list
// and the spelling suggestion below.
constexpr rm46::cli::Subcommand kSubcommands[] = {
    {"read", "read a capture, write DIR/results.csv, results.json and plots, print the table"},
    {"compare", "set two results.json side by side, with the ratio B/A of each figure"},
#ifdef RM46BENCH_CALIBRATE
    {"calibrate", "fit the timing model to a board's capture of rm46_calib.elf, write a --timing-params file"},
#endif
};

// A first word that is no subcommand (and no option, such as --help): why, and what there is.
std::optional<std::string> subcommandProblem(int argc, char** argv) {
  // A missing argument and an empty one both become "", reported as no subcommand given.
  const std::string_view first = argc > 1 ? argv[1] : "";
  // Options such as --help are left to the command-line parser.
  if (first.starts_with('-')) return std::nullopt;
  for (const auto& s : kSubcommands)
    if (first == s.name) return std::nullopt;
  std::string m = first.empty() ? "rm46bench: no subcommand given" : fmt::format("rm46bench: unknown subcommand '{}'", first);
  if (auto near = rm46::cli::nearSubcommand(first, kSubcommands)) m += fmt::format("; did you mean '{}'?", *near);
  return m + "\nThe subcommands (rm46bench SUBCOMMAND --help for each):\n" + rm46::cli::subcommandList(kSubcommands);
}

// The simulator's --report of the run that printed the capture: its timing model and engine.
void readSimReport(const std::string& path, rm46bench::RunFacts& facts) {
  // Replaces the model and engine already in facts, so the caller sets its defaults first. A
  // timing model "m" and an image "i.elf" read as "m (rm46sim, image i.elf)".
  refuseDirectory(path, "a run report");
  std::ifstream in(path);
  if (!in) throw BadInput("cannot open --sim-report " + path);
  try {
    nlohmann::json j;
    in >> j;
    facts.model = j.at("timing_model").get<std::string>() + " (rm46sim, image " + j.at("image").get<std::string>() + ")";
    // A report without an engine throws here after the model has been set; the BadInput ends the
    // program, so the half-filled facts are never used.
    facts.engine = j.at("engine").get<std::string>();
  } catch (const nlohmann::json::exception&) {
    throw BadInput("--sim-report " + path + " is not the report of a run (rm46sim --report FILE), which names the " +
                   "timing model and the engine");
  }
}

std::string utcNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The text takes 23 characters and a terminator, which fits.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

}  // namespace

// Exit status 0 is success, 1 a refused capture or a failure while working, 2 a wrong command line
// or bad input. The first word is checked before CLI11 sees it, so that an unknown subcommand gets
// the list and a suggestion.
int main(int argc, char** argv) {
  if (auto problem = subcommandProblem(argc, argv)) {
    std::cerr << *problem;
    return 2;
  }
  CLI::App app{"rm46bench: sweep results of the RM46 benchmark firmware"};
  // Exactly one subcommand must be given; the code after the read and calibrate branches relies on
  // this to be compare.
  app.require_subcommand(1);

  CLI::App* read = app.add_subcommand(std::string(kSubcommands[0].name), std::string(kSubcommands[0].summary));
  std::string capture, device, out, simReport;
  // Both read and calibrate bind their options to these two; only one of them runs, so they cannot
  // clash.
  double firstWait = 60, idleWait = 10;
  bool noPlots = false;
  read->add_option("CAPTURE", capture, "capture file, or - for standard input");
  read->add_option("--device", device, "serial device to read instead (raw, 9600 baud, 8N2), e.g. /dev/ttyACM0");
  read->add_option("--timeout", firstWait, "with --device: seconds to wait for the first byte")->capture_default_str();
  read->add_option("--idle", idleWait, "with --device: seconds without a byte after which the capture ends")->capture_default_str();
  read->add_option("--out", out, "output folder")->required();
  read->add_flag("--no-plots", noPlots, "write no plots (gnuplot not needed)");
  read->add_option("--sim-report", simReport,
                   "the simulator's --report of the run that printed the capture: index.html names its timing model "
                   "and engine");

  CLI::App* cmp = app.add_subcommand(std::string(kSubcommands[1].name), std::string(kSubcommands[1].summary));
  std::string a, b;
  cmp->add_option("A", a, "first results.json")->required();
  cmp->add_option("B", b, "second results.json")->required();

#ifdef RM46BENCH_CALIBRATE
  CLI::App* cal = app.add_subcommand(std::string(kSubcommands[2].name), std::string(kSubcommands[2].summary));
  // The default image path is a macro set by the build; --image replaces it.
  std::string calCapture, calDevice, calImage = RM46_CALIB_IMAGE, calParams;
  cal->add_option("CAPTURE", calCapture, "capture of the board's serial output, or - for standard input");
  cal->add_option("--device", calDevice, "serial device to read instead (raw, 9600 baud, 8N2), e.g. /dev/ttyACM0");
  cal->add_option("--timeout", firstWait, "with --device: seconds to wait for the first byte")->capture_default_str();
  cal->add_option("--idle", idleWait, "with --device: seconds without a byte after which the capture ends")
      ->capture_default_str();
  cal->add_option("--image", calImage, "the calibration image the board ran")->capture_default_str();
  cal->add_option("--params", calParams, "write the fitted parameters (JSON, for rm46sim --timing-params) here")
      ->required();
#endif

  if (auto status = rm46::cli::parseOrExit(app, argc, argv, 2)) return *status;
  try {
    if (*read) {
      // Equal means both were given or neither was; exactly one source is needed.
      if (capture.empty() == device.empty()) {
        std::cerr << "rm46bench read: give either CAPTURE (a file or -) or --device PATH\n";
        return 2;
      }
      if (!capture.empty() && capture != "-") refuseDirectory(capture, "a capture file");
      // The outputs, checked against the capture and made (as temporaries) before it is read.
      const std::filesystem::path dir(out);
      // Made first, since the outputs below are created inside it; a folder that already exists is
      // no error.
      std::filesystem::create_directories(dir);
      rm46::cli::OutputCheck check;
      // Standard input has no path an output could collide with, so "-" is not registered.
      if (!capture.empty() && capture != "-") check.input(capture, "the capture");
      if (!simReport.empty()) check.input(simReport, "--sim-report");
      checkOutput(check, (dir / "results.csv").string(), "--out's results.csv");
      checkOutput(check, (dir / "results.json").string(), "--out's results.json");
      checkOutput(check, (dir / "index.html").string(), "--out's index.html");
      // With --no-plots no plot is written, so plot files already in the folder are not checked.
      if (!noPlots)
        for (const std::string& file : rm46bench::plotFilesThere(out)) checkOutput(check, file, "--out's plot file");
      rm46bench::RunFacts facts;
      facts.date = utcNow();
      facts.source = device.empty() ? (capture == "-" ? "standard input" : capture) : "device " + device;
      // A device is taken to be a board; a file or standard input does not tell what produced it,
      // so the text points to --sim-report.
      facts.model = device.empty() ? "not known (--sim-report names the simulator's)" : "a board (read from " + device + ")";
      facts.engine = device.empty() ? "not known (--sim-report names it)" : "none: the board itself";
      // Has to follow the defaults above, which it overwrites even when a device was given.
      if (!simReport.empty()) readSimReport(simReport, facts);
      rm46::cli::OutputFile csv((dir / "results.csv").string(), "results"),
          json((dir / "results.json").string(), "results"), index((dir / "index.html").string(), "report page");
      const std::string bytes = device.empty() ? rm46bench::readFile(capture)
                                               : rm46bench::readDevice(device, firstWait, idleWait);
      const std::string source = device.empty() ? (capture == "-" ? "standard input" : capture) : device;
      rm46bench::Results r;
      // CaptureError is a std::runtime_error, so the outer handler would catch it too, but without
      // naming the source.
      try {
        r = rm46bench::parseCapture(bytes);
      } catch (const rm46bench::CaptureError& e) {
        std::cerr << "rm46bench: refused capture from " << source << ": " << e.what() << "\n";
        return 1;
      }
      // Commits come only after the whole capture has parsed, so a refused one never reaches them.
      csv.commit(rm46bench::toCsv(r));
      json.commit(rm46bench::toJson(r).dump(2) + "\n");
      std::vector<std::string> plots;
      if (!noPlots) {
        plots = rm46bench::writePlots(r, out);
        std::cerr << "rm46bench: " << plots.size() << " plots in " << (dir / "plots").string() << "\n";
      }
      // Committed last because the page takes the list of plots just written; that list is empty
      // with --no-plots.
      index.commit(rm46bench::page(r, facts, plots));
      std::cerr << "rm46bench: the report page is " << (dir / "index.html").string() << "\n";
      // The table goes to standard output and the progress messages to standard error, so
      // redirecting the output captures the table alone.
      std::cout << rm46bench::table(r);
      return 0;
    }
#ifdef RM46BENCH_CALIBRATE
    if (*cal) {
      if (calCapture.empty() == calDevice.empty()) {
        std::cerr << "rm46bench calibrate: give either CAPTURE (a file or -) or --device PATH\n";
        return 2;
      }
      if (!calCapture.empty() && calCapture != "-") refuseDirectory(calCapture, "a capture file");
      rm46::cli::OutputCheck check;
      if (!calCapture.empty() && calCapture != "-") check.input(calCapture, "the capture");
      // Registered as an input so that --params cannot name the image itself.
      check.input(calImage, "the image");
      checkOutput(check, calParams, "--params");
      // Set up before the capture is read, so an unusable path shows before any wait for the
      // board.
      rm46::cli::OutputFile params(calParams, "parameters");
      const std::string bytes = calDevice.empty() ? rm46bench::readFile(calCapture)
                                                  : rm46bench::readDevice(calDevice, firstWait, idleWait);
      const std::string source = calDevice.empty() ? (calCapture == "-" ? "standard input" : calCapture) : calDevice;
      rm46bench::Calibration c;
      try {
        // The board's capture is parsed before calibrate is entered; calibrate then uses the given
        // ModelRun to obtain the simulator's capture for each set of overrides it tries.
        c = rm46bench::calibrate(rm46bench::parseCalibCapture(bytes), rm46bench::simulatorRun(calImage));
      } catch (const rm46bench::CaptureError& e) {
        std::cerr << "rm46bench: refused capture from " << source << ": " << e.what() << "\n";
        return 1;
      }
      // Model errors do not stop this: the file is written, the errors are counted in the message
      // below and the status stays 0.
      params.commit(rm46bench::paramsJson(c.params));
      std::cout << rm46bench::calibrationTable(c);
      std::cerr << "rm46bench: " << c.params.size() << " parameters in " << calParams << ", " << c.errors.size()
                << " model error" << (c.errors.size() == 1 ? "" : "s") << "\n";
      return 0;
    }
#endif
    // C++ leaves the order of the two loads open, so when both files are bad either may be the one
    // named.
    std::cout << rm46bench::compare(loadJson(a), loadJson(b), a, b);
    // BadInput is itself a std::exception, so its handler has to stand first; after the general
    // one it would never run and the status would be 1.
    return 0;
  } catch (const BadInput& e) {
    std::cerr << "rm46bench: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "rm46bench: " << e.what() << "\n";
    return 1;
  }
}
