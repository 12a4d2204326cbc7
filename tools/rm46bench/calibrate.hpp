#pragma once
// The calibration image's capture (rm46_calib.elf, docs/calibration.md) and the fit of the timing
// model's parameters to it: board and model side by side per sequence, and the parameter values
// that make the model match where a sequence determines one.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "capture.hpp"

namespace rm46bench {

struct CalibSequence {
  std::string name;
  unsigned total = 0, base = 0;  // cycles of the timed call, and of its base
  double per = 0;                // (total - base) / iterations, as printed
  int line = 0;
};

struct CalibCapture {
  std::string build;
  unsigned long long cpuHz = 0;
  unsigned iterations = 0;
  std::vector<CalibSequence> sequences;
};

// Parses a whole calibration capture; throws CaptureError naming the line (another image's
// capture has no RM46CALIB header and is refused at line 1).
CalibCapture parseCalibCapture(const std::string& bytes);

// What each sequence isolates: the parameter its figure determines (empty for a rule of the model
// without a parameter, which the sequence checks) and a line for the table.
struct SequenceInfo {
  const char* name;
  const char* parameter;
  const char* what;
};
const std::vector<SequenceInfo>& calibSequences();

using Overrides = std::vector<std::pair<std::string, long long>>;
// Runs the calibration image on the simulator with these parameter overrides; its capture.
using ModelRun = std::function<CalibCapture(const Overrides&)>;
// The simulator in this process, on the image at `path`.
ModelRun simulatorRun(const std::string& imagePath);

struct CalibRow {
  std::string sequence, parameter, what;
  double board = 0, model = 0, fitted = 0;  // per iteration: board, model with defaults, after the fit
  std::string verdict;                     // "matches", "fitted", "model error", "checks: model error"
};
struct Calibration {
  std::vector<CalibRow> rows;
  Overrides params;                 // every parameter a sequence determines, at its fitted value
  std::vector<std::string> errors;  // model errors, one line each
};

// Two figures per iteration match when they round to the same cycle count.
bool samePer(double a, double b);
// Fits the board's capture: each parameter of calibSequences() in their order, holding the ones
// fitted before, from its default outwards within its range. A parameter none of whose values
// makes its sequences match is a model error and keeps its default.
Calibration calibrate(const CalibCapture& board, const ModelRun& run);

std::string calibrationTable(const Calibration& c);
std::string paramsJson(const Overrides& o);

}  // namespace rm46bench
