#pragma once
// What rm46bench makes of a capture: CSV, JSON, the table, the plots, and the comparison of two.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "capture.hpp"

namespace rm46bench {

std::string toCsv(const Results& r);
nlohmann::json toJson(const Results& r);
Results fromJson(const nlohmann::json& j);
std::string table(const Results& r);

// The files in DIR/plots that writePlots could write over, known before the capture that names
// them is read: every .csv and .svg there, and plots.gp.
std::vector<std::string> plotFilesThere(const std::string& dir);

// Writes DIR/plots/*.svg through gnuplot, their data and script files next to them, each file as
// every output is written (cli/outputs.hpp); returns the plots. Throws std::runtime_error when
// gnuplot is missing or fails, or a file cannot be written.
std::vector<std::string> writePlots(const Results& r, const std::string& dir);

// What the page says about the run beyond the capture: where it came from, the timing model and
// engine (from the simulator's report, when given), when it was read.
struct RunFacts {
  std::string source, model, engine, date;
};

// One self-contained HTML page: the run's facts, the table, and the plots (the files writePlots
// made, inlined as data URIs; none when plots is empty). Needs nothing from elsewhere to show.
std::string page(const Results& r, const RunFacts& facts, const std::vector<std::string>& plots);

// Side by side: each figure of A and B and the ratio B/A, for the routine and class pairs in both.
std::string compare(const Results& a, const Results& b, const std::string& nameA, const std::string& nameB);

}  // namespace rm46bench
