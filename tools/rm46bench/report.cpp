/*
 * Turns parsed Results into CSV text, a JSON tree, a printed table and gnuplot plots, and sets two
 * Results side by side. The functions share no state: each takes its Results by const reference
 * and builds its output from the rows, looking up a row's class where the bin edges are needed.
 * The JSON path runs both ways, with toJson and fromJson sharing the field lists so that their
 * keys agree. writePlots must have its data and script files complete on disk before it starts
 * gnuplot, which reads them by path.
 */
#include "report.hpp"

#include <fmt/format.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <type_traits>

namespace rm46bench {

namespace fs = std::filesystem;

namespace {

// Nine significant digits are enough to tell any two single-precision values apart; trailing zeros
// are dropped, and NaN prints as nan.
std::string g(double v) { return fmt::format("{:.9g}", v); }

// The output with the larger absolute error, and that error.
std::pair<std::string, Worst> worstOutput(const Row& row) {
  // An empty name marks that nothing has been taken yet, so the first output is accepted even with
  // an error of 0. On a tie the earlier name in map order stays: cos 3e-7 and sin 3e-7 give cos. A
  // row without errors returns an empty name and zeros.
  std::pair<std::string, Worst> w{"", {}};
  for (const auto& [out, e] : row.errors)
    if (w.first.empty() || e.abs > w.second.abs) w = {out, e};
  return w;
}

// The plain fields of a class and of a row under their JSON keys: one list for writing and reading.
constexpr auto classFields = [](auto& c, auto&& f) {
  // c is const when written and mutable when read, which is why its type is left to deduction. A
  // field added here also becomes a required key on reading, so files saved without it are then
  // refused.
  f("name", c.name), f("unit", c.unit), f("spread", c.spread), f("draw", c.draw), f("scored", c.scored);
  f("grid", c.grid), f("random", c.random), f("seed", c.seed), f("lo", c.lo), f("hi", c.hi);
};

// The nested errors and bins are not in this list; toJson and fromJson spell them out, so a change
// to their keys has to be made in both.
constexpr auto rowFields = [](auto& r, auto&& f) {
  f("routine", r.routine), f("class", r.cls), f("n", r.n), f("cold", r.cold), f("min", r.min), f("avg", r.avg);
  f("max", r.max), f("xmax", r.xmax);
};

template <class T, class Fields>
nlohmann::json written(const T& t, Fields fields) {
  nlohmann::json j = nlohmann::json::object();
  fields(t, [&j](const char* key, const auto& v) { j[key] = v; });
  return j;
}

// A number written as null (NaN: a class with no input at its maximum) reads back as NaN.
template <class T, class Fields>
T read(const nlohmann::json& j, Fields fields) {
  T t;
  fields(t, [&j](const char* key, auto& v) {
    // at() throws on a missing key, so an incomplete file is refused rather than filled with
    // defaults.
    const nlohmann::json& x = j.at(key);
    // The branch is chosen by field type at compile time. get<double> would throw on null, hence
    // the test before it; null in a string, bool or unsigned field still throws.
    if constexpr (std::is_floating_point_v<std::decay_t<decltype(v)>>) v = x.is_null() ? NAN : x.get<double>();
    else x.get_to(v);
  });
  return t;
}

}  // namespace

std::string toCsv(const Results& r) {
  std::string out =
      "record,routine,class,output,bin,bin_lo,bin_hi,n,cold,min,avg,max,xmax,abs_err,abs_at,ulp_err,ulp_at\n";
  for (const Row& row : r.rows) {
    const InputClass& c = r.classNamed(row.cls);
    std::string head = fmt::format("class,{},{},", row.routine, row.cls);
    std::string timing = fmt::format("{},{},{},{:.2f},{},{}", row.n, row.cold, row.min, row.avg, row.max, g(row.xmax));
    if (row.errors.empty()) out += head + ",,,," + timing + ",,,,\n";
    // A scored row gives one line per output, so a routine with both sin and cos repeats the same
    // timing on two lines. Do not sum cycles over these lines.
    for (const auto& [output, e] : row.errors)
      out += head + output + ",,,," + timing + fmt::format(",{},{},{},{}\n", g(e.abs), g(e.absAt), g(e.ulp), g(e.ulpAt));
    // Bins are equally wide over the class's range. A symmetric class with hi = 8 runs from -8 to
    // 8, so width is 1 and bin 3 covers -5 to -4.
    const double lo = c.binLow(), width = (c.binHigh() - c.binLow()) / kBins;
    for (size_t b = 0; b < row.bins.size(); ++b) {
      const Bin& bin = row.bins[b];
      // Bin lines share the header of the class lines: the empty fields stand for output, cold,
      // avg, xmax and the last three error columns, and the bin's error goes under abs_err.
      out += fmt::format("bin,{},{},,{},{},{},{},,{},,{},,{},,,\n", row.routine, row.cls, b, g(lo + b * width),
                         g(lo + (b + 1) * width), bin.n, bin.min, bin.max, g(bin.err));
    }
  }
  return out;
}

nlohmann::json toJson(const Results& r) {
  nlohmann::json j;
  j["format"] = r.format;
  j["build"] = r.build;
  j["cpu_hz"] = r.cpuHz;
  j["compiler"] = r.compiler;
  j["flags"] = r.flags;
  j["overhead"] = {{"n", r.overheadN}, {"min", r.overheadMin}, {"max", r.overheadMax}};
  j["classes"] = nlohmann::json::array();
  for (const InputClass& c : r.classes) j["classes"].push_back(written(c, classFields));
  j["results"] = nlohmann::json::array();
  for (const Row& row : r.rows) {
    // xmax may be NaN here; it becomes null only when the tree is dumped to text.
    nlohmann::json e = written(row, rowFields);
    e["errors"] = nlohmann::json::object();
    for (const auto& [out, w] : row.errors)
      e["errors"][out] = {{"abs", w.abs}, {"abs_at", w.absAt}, {"ulp", w.ulp}, {"ulp_at", w.ulpAt}};
    e["bins"] = nlohmann::json::array();
    for (const Bin& b : row.bins) e["bins"].push_back({{"n", b.n}, {"min", b.min}, {"max", b.max}, {"err", b.err}});
    j["results"].push_back(e);
  }
  j["lines"] = r.lines;
  j["crc"] = r.crc;
  return j;
}

Results fromJson(const nlohmann::json& j) {
  Results r;
  // Checked before any other key, so a file of another version is reported as such and not as one
  // with a missing key.
  if (j.at("format").get<int>() != kFormatVersion)
    throw std::runtime_error("results of format " + j.at("format").dump() + ", this reader knows " + std::to_string(kFormatVersion));
  r.format = kFormatVersion;
  r.build = j.at("build");
  r.cpuHz = j.at("cpu_hz");
  r.compiler = j.at("compiler");
  r.flags = j.at("flags");
  // Overhead, line count and crc are not read back and keep their defaults; compare uses none of
  // them.
  for (const auto& c : j.at("classes")) r.classes.push_back(read<InputClass>(c, classFields));
  for (const auto& e : j.at("results")) {
    Row row = read<Row>(e, rowFields);
    for (const auto& [out, w] : e.at("errors").items())
      row.errors[out] = {w.at("abs"), w.at("abs_at"), w.at("ulp"), w.at("ulp_at")};
    for (const auto& b : e.at("bins")) row.bins.push_back({b.at("n"), b.at("min"), b.at("max"), b.at("err")});
    r.rows.push_back(row);
  }
  return r;
}

std::string table(const Results& r) {
  std::string out = fmt::format("build {}, {} MHz, {}\n", r.build, r.cpuHz / 1e6, r.compiler);
  out += fmt::format("cycles include one counter reading ({} to {} cycles alone)\n", r.overheadMin, r.overheadMax);
  out += fmt::format("{:<16} {:<5} {:>5} {:>5} {:>5} {:>8} {:>5}  {:>15}  {:<10} {:>10}\n", "routine", "class", "n",
                     "cold", "min", "avg", "max", "input at max", "abs err", "ulp err");
  for (const Row& row : r.rows) {
    std::string err = "(not scored)";
    std::string ulp;
    if (!row.errors.empty()) {
      const auto [output, w] = worstOutput(row);
      double u = 0;
      // The largest ulp error is sought over all outputs on its own, because it need not belong to
      // the output with the largest absolute error named beside it.
      for (const auto& [o, e] : row.errors) u = std::max(u, e.ulp);
      err = fmt::format("{:.3e}{}", w.abs, row.errors.size() > 1 ? " " + output : "");
      ulp = fmt::format("{:.3e}", u);
    }
    out += fmt::format("{:<16} {:<5} {:>5} {:>5} {:>5} {:>8.2f} {:>5}  {:>15}  {:<10} {:>10}\n", row.routine, row.cls,
                       row.n, row.cold, row.min, row.avg, row.max, g(row.xmax), err, ulp);
  }
  return out;
}

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

void runGnuplot(const fs::path& script) {
  // Standard error is merged into the pipe so that gnuplot's own complaint can be quoted in the
  // exception.
  const std::string cmd = "gnuplot " + quoted(script.string()) + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run gnuplot");
  std::string said;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) said += buf;
  // The pipe is read to its end first, so gnuplot cannot block on a full pipe or lose its reader.
  // pclose returns a wait status, not an exit code, and the shell exits with 127 when it finds no
  // such command.
  const int status = pclose(p);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
    throw std::runtime_error("gnuplot is not installed (Debian package gnuplot-nox): " + said);
  if (WEXITSTATUS(status) != 0) throw std::runtime_error("gnuplot failed on " + script.string() + ": " + said);
}

}  // namespace

std::vector<std::string> writePlots(const Results& r, const std::string& dir) {
  const fs::path plots = fs::path(dir) / "plots";
  fs::create_directories(plots);
  std::vector<std::string> made;
  std::ostringstream script;
  // One script draws all plots in one gnuplot run, so settings carry over from plot to plot until
  // changed.
  script << "set terminal svg size 800,480 dynamic enhanced\nset grid\nset key outside right top\n"
            "set datafile separator ','\n";

  for (const Row& row : r.rows) {
    if (row.bins.empty()) continue;
    const InputClass& c = r.classNamed(row.cls);
    const std::string stem = row.routine + "_" + row.cls;
    const fs::path data = plots / (stem + ".csv");
    // The stream closes at the end of each pass, which puts the data on disk before gnuplot runs.
    std::ofstream d(data);
    d << "# bin centre, n, min cycles, max cycles, largest absolute error\n";
    const double width = (c.binHigh() - c.binLow()) / kBins;
    for (size_t b = 0; b < row.bins.size(); ++b) {
      const Bin& bin = row.bins[b];
      if (bin.n == 0) continue;  // no point, no mark
      // Points sit at bin centres: for a range of 0 to 8, width is 0.5 and bin 3 is drawn at 1.75.
      // The column order is what the plot commands below refer to by number.
      d << g(c.binLow() + (b + 0.5) * width) << "," << bin.n << "," << bin.min << "," << bin.max << "," << g(bin.err) << "\n";
    }
    const std::string unit = c.unit == "deg" ? "degrees" : "radians";
    const std::string title = row.routine + ", class " + row.cls;
    // The linear scale and the %g format are set again each time because the error plot of the
    // previous row left a logarithmic axis. noenhanced keeps an underscore in a routine name from
    // printing as a subscript.
    script << "set output " << quoted((plots / (stem + "_cycles.svg")).string()) << "\n"
           << "set title " << quoted(title + ": cycles per call by input bin") << " noenhanced\n"
           << "set xlabel " << quoted("input (" + unit + ")") << "\nset ylabel 'cycles'\nunset logscale y\nset format y '%g'\n"
           << "plot " << quoted(data.string()) << " using 1:3 with linespoints title 'min cycles', '' using 1:4 with "
           << "linespoints title 'max cycles'\n";
    // A logarithmic axis cannot show zero, so a bin without error yields 1/0, which gnuplot treats
    // as undefined and leaves out. The x label carries over from the cycles plot.
    script << "set output " << quoted((plots / (stem + "_error.svg")).string()) << "\n"
           << "set title " << quoted(title + ": largest absolute error by input bin") << " noenhanced\n"
           << "set ylabel 'absolute error'\nset logscale y\nset format y '%.0e'\n"
           << "plot " << quoted(data.string()) << " using 1:($5 > 0 ? $5 : 1/0) with linespoints title 'largest error'\n";
    made.push_back((plots / (stem + "_cycles.svg")).string());
    made.push_back((plots / (stem + "_error.svg")).string());
  }

  // Min, average and max cycles of every routine and class.
  const fs::path summary = plots / "cycles.csv";
  {
    // The enclosing block closes this file before gnuplot reads it. Rows without bins are
    // included, so unscored classes appear in this plot though they have none of their own.
    std::ofstream d(summary);
    d << "# index, label, min, avg, max\n";
    for (size_t i = 0; i < r.rows.size(); ++i)
      d << i << "," << r.rows[i].routine << " " << r.rows[i].cls << "," << r.rows[i].min << "," << r.rows[i].avg << ","
        << r.rows[i].max << "\n";
  }
  script << "set output " << quoted((plots / "cycles.svg").string()) << "\n"
         << "set terminal svg size 1200,560 dynamic enhanced\n"
         << "set title 'cycles per call: min, average and max per routine and class' noenhanced\n"
         << "set xlabel ''\nset ylabel 'cycles'\nset logscale y\nset format y '%g'\nset xtics rotate by -60 noenhanced font ',9'\n"
         << "plot " << quoted(summary.string()) << " using 1:3:xtic(2) with linespoints title 'min', '' using 1:4 with "
         << "linespoints title 'avg', '' using 1:5 with linespoints title 'max'\n";
  made.push_back((plots / "cycles.svg").string());

  const fs::path scriptFile = plots / "plots.gp";
  // The temporary stream is destroyed at the end of this statement, so the script is complete when
  // the next line runs it.
  std::ofstream(scriptFile) << script.str();
  runGnuplot(scriptFile);
  return made;
}

std::string compare(const Results& a, const Results& b, const std::string& nameA, const std::string& nameB) {
  std::string out = fmt::format("A = {} (build {}), B = {} (build {}); ratio = B / A\n", nameA, a.build, nameB, b.build);
  // Classes are matched by name, and differing points add a note without stopping the comparison.
  // A class found on one side alone gets no note here; its rows show up below as only in A or only
  // in B.
  for (const InputClass& ca : a.classes)
    for (const InputClass& cb : b.classes)
      if (ca.name == cb.name && (ca.grid != cb.grid || ca.random != cb.random || ca.seed != cb.seed || ca.lo != cb.lo || ca.hi != cb.hi))
        out += fmt::format("note: class {} has other points in B (grid {}/{}, random {}/{}, seed {}/{})\n", ca.name,
                           ca.grid, cb.grid, ca.random, cb.random, ca.seed, cb.seed);
  out += fmt::format("{:<16} {:<5} {:>6} {:>6} {:>6} {:>9} {:>9} {:>7} {:>6} {:>6} {:>6} {:>6} {:>10} {:>10} {:>7}\n",
                     "routine", "class", "min A", "min B", "ratio", "avg A", "avg B", "ratio", "max A", "max B",
                     "ratio", "cold", "abs err A", "abs err B", "ratio");
  // Below 1 means B is smaller: 200 and 150 cycles give 0.750. A zero in A gives a dash instead of
  // a division by zero.
  const auto ratio = [](double x, double y) { return x == 0 ? std::string("-") : fmt::format("{:.3f}", y / x); };
  for (const Row& ra : a.rows) {
    // Rows are paired by routine and class, not by position, so the two captures may list them in
    // different orders.
    const Row* rb = nullptr;
    for (const Row& r : b.rows)
      if (r.routine == ra.routine && r.cls == ra.cls) rb = &r;
    if (!rb) {
      out += fmt::format("{:<16} {:<5} only in A\n", ra.routine, ra.cls);
      continue;
    }
    std::string ea = "-", eb = "-", er = "-";
    // Both sides must be scored, otherwise the three error columns keep their dashes. Each side
    // takes its own worst output, so the ratio can set A's sin against B's cos.
    if (!ra.errors.empty() && !rb->errors.empty()) {
      const double xa = worstOutput(ra).second.abs, xb = worstOutput(*rb).second.abs;
      ea = fmt::format("{:.3e}", xa);
      eb = fmt::format("{:.3e}", xb);
      er = ratio(xa, xb);
    }
    out += fmt::format("{:<16} {:<5} {:>6} {:>6} {:>6} {:>9.2f} {:>9.2f} {:>7} {:>6} {:>6} {:>6} {:>6} {:>10} {:>10} {:>7}\n",
                       ra.routine, ra.cls, ra.min, rb->min, ratio(ra.min, rb->min), ra.avg, rb->avg,
                       ratio(ra.avg, rb->avg), ra.max, rb->max, ratio(ra.max, rb->max), ratio(ra.cold, rb->cold), ea, eb, er);
  }
  // The loop above walks A's rows alone, so a second pass is needed to list what B has in
  // addition.
  for (const Row& rb : b.rows) {
    bool inA = false;
    for (const Row& r : a.rows) inA = inA || (r.routine == rb.routine && r.cls == rb.cls);
    if (!inA) out += fmt::format("{:<16} {:<5} only in B\n", rb.routine, rb.cls);
  }
  return out;
}

}  // namespace rm46bench
