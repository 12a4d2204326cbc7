/*
 * Turns the results of a benchmark sweep, held in a Results, into text and files: CSV, JSON, a
 * plain table, gnuplot plots, a comparison of two runs and an HTML page. The formatting functions
 * take Results by const reference and return a string or a JSON value, while writePlots also
 * writes files and runs gnuplot. JSON is the form that can be read back: toJson and fromJson share
 * their lists of plain fields, so the two sides cannot drift apart in a key. A row knows its class
 * only by name, and code that needs the input range or unit looks it up through classNamed. The
 * plots have to be on disk before page is called with their paths, because it reads the files and
 * embeds them.
 */
#include "report.hpp"

#include "cli/outputs.hpp"

#include <fmt/format.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <sstream>
#include <string_view>
#include <type_traits>

namespace rm46bench {

namespace fs = std::filesystem;

namespace {

// Nine significant digits are enough to tell any two single-precision floats apart, and rounding
// noise of a double stays out: 0.1 + 0.2 prints as 0.3. NaN prints as nan.
std::string g(double v) { return fmt::format("{:.9g}", v); }

// The output with the larger absolute error, and that error.
std::pair<std::string, Worst> worstOutput(const Row& row) {
  // The empty name marks that nothing has been taken yet, so the first output is taken even when
  // its error is 0. The strict comparison keeps the earlier output on a tie. A row with no errors
  // returns the empty name, so callers test row.errors first.
  std::pair<std::string, Worst> w{"", {}};
  for (const auto& [out, e] : row.errors)
    if (w.first.empty() || e.abs > w.second.abs) w = {out, e};
  return w;
}

// The plain fields of a class and of a row under their JSON keys: one list for writing and reading.
constexpr auto classFields = [](auto& c, auto&& f) {
  // The object comes in as auto&, so the same list serves a const object when writing and a
  // mutable one when reading. A field added here becomes required in files read back, since read()
  // looks keys up with at().
  f("name", c.name), f("unit", c.unit), f("spread", c.spread), f("draw", c.draw), f("scored", c.scored);
  f("grid", c.grid), f("random", c.random), f("seed", c.seed), f("lo", c.lo), f("hi", c.hi);
};

// The errors and bins of a row are nested, so they are not in this list; toJson and fromJson
// handle them by hand.
constexpr auto rowFields = [](auto& r, auto&& f) {
  f("routine", r.routine), f("class", r.cls), f("n", r.n), f("cold", r.cold), f("min", r.min), f("avg", r.avg);
  f("max", r.max), f("xmax", r.xmax);
};

template <class T, class Fields>
nlohmann::json written(const T& t, Fields fields) {
  // Made an object at the start, so the result is {} and not null even if the list of fields were
  // empty.
  nlohmann::json j = nlohmann::json::object();
  fields(t, [&j](const char* key, const auto& v) { j[key] = v; });
  return j;
}

// A number written as null (NaN: a class with no input at its maximum) reads back as NaN.
template <class T, class Fields>
T read(const nlohmann::json& j, Fields fields) {
  T t;
  // The visitor fills t field by field through references. A missing key makes at() throw, so a
  // partly filled object is never returned.
  fields(t, [&j](const char* key, auto& v) {
    const nlohmann::json& x = j.at(key);
    // The JSON library writes NaN as null, and get<double>() throws on null, so floating-point
    // fields test for it first. The other types go to get_to, which throws on a value of the wrong
    // type.
    if constexpr (std::is_floating_point_v<std::decay_t<decltype(v)>>) v = x.is_null() ? NAN : x.get<double>();
    else x.get_to(v);
  });
  return t;
}

}  // namespace

std::string toCsv(const Results& r) {
  // Two kinds of record share one header of 17 columns, told apart by the first. Fields that a
  // kind does not have stay empty, so the commas in the format strings below have to keep every
  // line at 16; a new column means changing all of them.
  std::string out =
      "record,routine,class,output,bin,bin_lo,bin_hi,n,cold,min,avg,max,xmax,abs_err,abs_at,ulp_err,ulp_at\n";
  for (const Row& row : r.rows) {
    const InputClass& c = r.classNamed(row.cls);
    std::string head = fmt::format("class,{},{},", row.routine, row.cls);
    std::string timing = fmt::format("{},{},{},{:.2f},{},{}", row.n, row.cold, row.min, row.avg, row.max, g(row.xmax));
    // A row without scores still gets one line, with output and the four error columns empty.
    if (row.errors.empty()) out += head + ",,,," + timing + ",,,,\n";
    // One line per output, with the timing repeated in each. A row that scores two outputs
    // therefore gives two class lines with the same n, which must not be added up.
    for (const auto& [output, e] : row.errors)
      out += head + output + ",,,," + timing + fmt::format(",{},{},{},{}\n", g(e.abs), g(e.absAt), g(e.ulp), g(e.ulpAt));
    // Bins split the range of the class evenly: bin 0 starts at binLow and bin kBins - 1 ends at
    // binHigh. The edges depend on kBins, not on how many bins the row holds.
    const double lo = c.binLow(), width = (c.binHigh() - c.binLow()) / kBins;
    for (size_t b = 0; b < row.bins.size(); ++b) {
      const Bin& bin = row.bins[b];
      // Cold, average and input at maximum are not kept per bin, so their columns are blank. Empty
      // bins are written too, with n = 0, whereas binData leaves them out.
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
  // Set to an empty array first, so that a run with no classes still has the key that fromJson
  // demands.
  j["classes"] = nlohmann::json::array();
  for (const InputClass& c : r.classes) j["classes"].push_back(written(c, classFields));
  j["results"] = nlohmann::json::array();
  for (const Row& row : r.rows) {
    nlohmann::json e = written(row, rowFields);
    // An unscored row has to write {} here: without this line the key would be missing and
    // fromJson would throw on it.
    e["errors"] = nlohmann::json::object();
    for (const auto& [out, w] : row.errors)
      e["errors"][out] = {{"abs", w.abs}, {"abs_at", w.absAt}, {"ulp", w.ulp}, {"ulp_at", w.ulpAt}};
    e["bins"] = nlohmann::json::array();
    // The library turns a braced list of name and value pairs into an object, so each bin is
    // stored under named keys and not as a bare array.
    for (const Bin& b : row.bins) e["bins"].push_back({{"n", b.n}, {"min", b.min}, {"max", b.max}, {"err", b.err}});
    j["results"].push_back(e);
  }
  j["lines"] = r.lines;
  j["crc"] = r.crc;
  return j;
}

Results fromJson(const nlohmann::json& j) {
  Results r;
  // Checked before anything else is read, because the meaning of the other keys depends on the
  // format. A file of another format is refused, not converted. A missing key or a value of the
  // wrong type surfaces as the JSON library's own exception.
  if (j.at("format").get<int>() != kFormatVersion)
    throw std::runtime_error("results of format " + j.at("format").dump() + ", this reader knows " + std::to_string(kFormatVersion));
  // The overhead, line count and CRC that toJson writes are not taken back and keep their
  // defaults. compare uses none of them.
  r.format = kFormatVersion;
  r.build = j.at("build");
  r.cpuHz = j.at("cpu_hz");
  r.compiler = j.at("compiler");
  r.flags = j.at("flags");
  for (const auto& c : j.at("classes")) r.classes.push_back(read<InputClass>(c, classFields));
  for (const auto& e : j.at("results")) {
    Row row = read<Row>(e, rowFields);
    // The braces fill the members by position, so this order has to follow the declaration of
    // Worst; the same goes for Bin below.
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
      // The largest ulp error is searched for separately, as it may belong to another output than
      // the largest absolute error. With sin at abs 2e-7 and 3 ulp, and cos at abs 1e-7 and 5 ulp,
      // the line shows 2.000e-07 sin beside 5.000e+00.
      double u = 0;
      for (const auto& [o, e] : row.errors) u = std::max(u, e.ulp);
      // The output is named only when there are several to tell apart.
      err = fmt::format("{:.3e}{}", w.abs, row.errors.size() > 1 ? " " + output : "");
      ulp = fmt::format("{:.3e}", u);
    }
    // The widths repeat those of the heading line above, so both have to be changed together.
    out += fmt::format("{:<16} {:<5} {:>5} {:>5} {:>5} {:>8.2f} {:>5}  {:>15}  {:<10} {:>10}\n", row.routine, row.cls,
                       row.n, row.cold, row.min, row.avg, row.max, g(row.xmax), err, ulp);
  }
  return out;
}

namespace {

// A gnuplot string in single quotes, where a quote is written twice.
std::string quoted(const std::string& s) {
  // Gnuplot expands no backslash escapes inside single quotes, so doubling the quote is the only
  // change the text needs: it's becomes 'it''s'.
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// The 1, 2 or 5 times a power of ten nearest to x (> 0).
double roundStep(double x) {
  // p is the power of ten at or below x, which leaves f from 1 up to 10. For x = 22.5, p is 10 and
  // f is 2.25, giving 20; for x = 90, f is 9, which rounds up to the next power and gives 100.
  const double p = std::pow(10.0, std::floor(std::log10(x)));
  const double f = x / p;
  return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * p;
}

void runGnuplot(const fs::path& script) {
  // Gnuplot reports its errors on stderr; joining it to stdout puts them in the text collected for
  // the exceptions below.
  const std::string cmd = "gnuplot " + quoted(script.string()) + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run gnuplot");
  std::string said;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) said += buf;
  // The output has been read to its end by now, so gnuplot cannot be stuck on a full pipe while
  // pclose waits for it. The result is a wait status, to be unpacked with the W macros; 127 is the
  // exit code of a shell that did not find the command.
  const int status = pclose(p);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
    throw std::runtime_error("gnuplot is not installed (Debian package gnuplot-nox): " + said);
  if (WEXITSTATUS(status) != 0) throw std::runtime_error("gnuplot failed on " + script.string() + ": " + said);
}

}  // namespace

namespace {

// The rows that get plots (those with bins), each by the stem of its files' names.
std::vector<std::pair<const Row*, std::string>> plotted(const Results& r) {
  // The pointers refer into r.rows, so the list is valid only while r lives and its rows are not
  // changed. Data files, script and plotNames all take their stems from here, which keeps their
  // names in step.
  std::vector<std::pair<const Row*, std::string>> rows;
  for (const Row& row : r.rows)
    if (!row.bins.empty()) rows.emplace_back(&row, row.routine + "_" + row.cls);
  return rows;
}

// The per-bin data of a row, as its plots read it.
std::string binData(const Results& r, const Row& row) {
  const InputClass& c = r.classNamed(row.cls);
  std::string d = "# bin centre, n, min cycles, max cycles, largest absolute error\n";
  const double width = (c.binHigh() - c.binLow()) / kBins;
  for (size_t b = 0; b < row.bins.size(); ++b) {
    const Bin& bin = row.bins[b];
    if (bin.n == 0) continue;  // no point, no mark
    // The point sits in the middle of the bin: with binLow 0 and a width of 2, bin 3 is drawn at
    // 7. The script picks these columns by number, 1 to 5, so their order is fixed.
    d += g(c.binLow() + (b + 0.5) * width) + "," + std::to_string(bin.n) + "," + std::to_string(bin.min) + "," +
         std::to_string(bin.max) + "," + g(bin.err) + "\n";
  }
  return d;
}

// Min, average and max cycles of every routine and class.
std::string summaryData(const Results& r) {
  std::ostringstream d;
  d << "# index, label, min, avg, max\n";
  // The index is the x position of the row in the summary plot and the second column is its tick
  // label. The label may hold a space because the separator is a comma.
  for (size_t i = 0; i < r.rows.size(); ++i)
    d << i << "," << r.rows[i].routine << " " << r.rows[i].cls << "," << r.rows[i].min << "," << r.rows[i].avg << ","
      << r.rows[i].max << "\n";
  return d.str();
}

// The gnuplot script over the data files in `plots`, drawing each plot into `into`.
std::string plotScript(const Results& r, const fs::path& plots, const fs::path& into) {
  // Gnuplot settings stay in force from one plot to the next, so every plot sets what an earlier
  // one may have changed. The summary plot comes last because it changes the terminal size, the
  // key and the x range, and nothing sets those back.
  std::ostringstream script;
  // Fonts large enough to read on the report page, which shows these two to a row.
  script << "set terminal svg size 800,520 dynamic enhanced font 'sans,17'\nset grid\nset key below\n"
            "set datafile separator ','\n";
  for (const auto& [row, stem] : plotted(r)) {
    const InputClass& c = r.classNamed(row->cls);
    const std::string data = quoted((plots / (stem + ".csv")).string());
    // A unit other than deg is labelled as radians.
    const std::string unit = c.unit == "deg" ? "degrees" : "radians";
    const std::string title = row->routine + ", class " + row->cls;
    // About four round steps across the range: at this size more tick labels would run into each other.
    script << "set xtics " << g(roundStep((c.binHigh() - c.binLow()) / 4)) << "\n"
           << "set output " << quoted((into / (stem + "_cycles.svg")).string()) << "\n"
           << "set title " << quoted(title + ": cycles per call by input bin") << " noenhanced\n"
           << "set xlabel " << quoted("input (" + unit + ")") << "\nset ylabel 'cycles'\nunset logscale y\nset format y '%g'\n"
           << "plot " << data << " using 1:3 with linespoints title 'min cycles', '' using 1:4 with "
           << "linespoints title 'max cycles'\n";
    script << "set output " << quoted((into / (stem + "_error.svg")).string()) << "\n"
           << "set title " << quoted(title + ": largest absolute error by input bin") << " noenhanced\n"
           << "set ylabel 'absolute error'\nset logscale y\nset format y '%.0e'\n";
    if (row->errors.size() < 2) {
      // A log axis has no place for 0, so a bin without error yields 1/0, which gnuplot treats as
      // undefined and does not draw. Column 5 is the bin's largest error.
      script << "plot " << data << " using 1:($5 > 0 ? $5 : 1/0) with linespoints title 'largest error'\n";
    } else {
      // The bins hold the larger error of the two outputs (the line protocol has one per bin); each
      // output's own largest error, and where, is marked beside them.
      script << "plot " << data << " using 1:($5 > 0 ? $5 : 1/0) with linespoints title "
             << "'largest error of sine or cosine'";
      for (const auto& [output, label] : {std::pair{"sin", "sine"}, std::pair{"cos", "cosine"}}) {
        // Looked up by name, so an output called neither sin nor cos gets no mark. One with an
        // error of 0 is skipped as well, as the log axis could not show it.
        const auto e = row->errors.find(output);
        if (e == row->errors.end() || e->second.abs <= 0) continue;
        // The name '+' makes gnuplot generate sample points instead of reading a file. Both
        // coordinates are constants, and every ::0::0 keeps just the first sample, so a single
        // mark is drawn.
        script << ", '+' using (" << g(e->second.absAt) << "):(" << g(e->second.abs) << ") every ::0::0 with points "
               << "pointsize 2 title '" << label << ": largest error'";
      }
      script << "\n";
    }
  }
  // One column of marks per routine and class: the rows are not a series, so nothing joins them.
  // Sized for the report page, where it is shown at its own width, with labels to match.
  script << "set output " << quoted((into / "cycles.svg").string()) << "\n"
         << "set key outside right top\nset xtics 1\n"
         << "set terminal svg size 1100,640 dynamic enhanced font 'sans,15'\n"
         << "set title 'cycles per call: min, average and max per routine and class' noenhanced\n"
         << "set xlabel ''\nset ylabel 'cycles'\nset logscale y\nset format y '%g'\n"
         << "set xtics rotate by 45 right noenhanced font ',13'\nset xrange [-0.5:" << r.rows.size() - 0.5 << "]\n"
         << "plot " << quoted((plots / "cycles.csv").string()) << " using 1:3:xtic(2) with points pointtype 11 "
         << "pointsize 1.5 title 'min', '' using 1:4 with points pointtype 7 pointsize 1.5 title 'avg', "
         << "'' using 1:5 with points pointtype 9 pointsize 1.5 title 'max'\n";
  return script.str();
}

std::vector<std::string> plotNames(const Results& r) {
  std::vector<std::string> names;
  // These names have to match the set output lines of plotScript: writePlots reads each of them
  // back and throws if one was not drawn.
  for (const auto& [row, stem] : plotted(r)) names.insert(names.end(), {stem + "_cycles.svg", stem + "_error.svg"});
  names.push_back("cycles.svg");
  return names;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reached when gnuplot ended with success but left no file of this name, or one that cannot be
  // opened.
  if (!in) throw std::runtime_error("gnuplot made no " + p.filename().string() + " (" + p.string() + ")");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder of this process's own (mkdtemp: new, mode 0700) where gnuplot draws, removed with it.
class DrawFolder {
 public:
  explicit DrawFolder(const fs::path& beside) {
    // mkdtemp replaces the six X in place, so it needs a writable string, and t holds the real
    // name only after the call. If it fails, the constructor throws and the destructor does not
    // run, so there is nothing to remove.
    std::string t = (beside / ".draw.XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error(fmt::format("cannot create a folder in {}: {}", beside.string(), std::strerror(errno)));
    path_ = t;
  }
  ~DrawFolder() {
    // The destructor may run while an exception is on its way out, so a failed removal goes into
    // ec and is dropped instead of being thrown.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the folder while the other object still used it.
  DrawFolder(const DrawFolder&) = delete;
  DrawFolder& operator=(const DrawFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::vector<std::string> plotFilesThere(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  // A missing plots folder sets ec and gives an empty list, which is the normal case before a
  // first run. An error on the way ends the loop and keeps the names found so far. Subfolders are
  // not entered.
  for (fs::directory_iterator it(fs::path(dir) / "plots", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".csv" || p.extension() == ".svg" || p.filename() == "plots.gp") files.push_back(p.string());
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> writePlots(const Results& r, const std::string& dir) {
  const fs::path plots = fs::path(dir) / "plots";
  std::error_code ec;
  // create_directories also returns false when the folder already exists, so only a path that is
  // still not a folder counts as a failure. If ec is clear at that point, something else has that
  // name.
  if (!fs::create_directories(plots, ec) && !fs::is_directory(plots))
    throw std::runtime_error(fmt::format("cannot write the plots into {}: {}", plots.string(),
                                         ec ? ec.message() : "it is not a folder"));
  // The data goes to its final place first, because both versions of the script read it from
  // there.
  for (const auto& [row, stem] : plotted(r))
    rm46::cli::OutputFile((plots / (stem + ".csv")).string(), "plot data").commit(binData(r, *row));
  rm46::cli::OutputFile((plots / "cycles.csv").string(), "plot data").commit(summaryData(r));
  // The script kept draws into the folder itself (gnuplot plots.gp redraws them); the one run draws
  // into a folder of its own, whose plots are then written as every other output.
  rm46::cli::OutputFile((plots / "plots.gp").string(), "plot script").commit(plotScript(r, plots, plots));
  // Lives until the function returns, so the plots have to be read out of it before then. If
  // gnuplot or a later write throws, the folder is removed all the same.
  const DrawFolder draw(plots);
  const fs::path script = draw.path() / "plots.gp";
  rm46::cli::OutputFile(script.string(), "plot script").commit(plotScript(r, plots, draw.path()));
  runGnuplot(script);
  std::vector<std::string> made;
  for (const std::string& name : plotNames(r)) {
    // The final path is recorded and returned, not the one in the drawing folder, which is gone
    // once the caller has the list.
    made.push_back((plots / name).string());
    rm46::cli::OutputFile(made.back(), "plot").commit(slurp(draw.path() / name));
  }
  return made;
}

std::string compare(const Results& a, const Results& b, const std::string& nameA, const std::string& nameB) {
  std::string out = fmt::format("A = {} (build {}), B = {} (build {}); ratio = B / A\n", nameA, a.build, nameB, b.build);
  for (const InputClass& ca : a.classes)
    for (const InputClass& cb : b.classes)
      if (ca.name == cb.name && (ca.grid != cb.grid || ca.random != cb.random || ca.seed != cb.seed || ca.lo != cb.lo || ca.hi != cb.hi))
        out += fmt::format("note: class {} has other points in B (grid {}/{}, random {}/{}, seed {}/{})\n", ca.name,
                           ca.grid, cb.grid, ca.random, cb.random, ca.seed, cb.seed);
  out += fmt::format("{:<16} {:<5} {:>6} {:>6} {:>6} {:>9} {:>9} {:>7} {:>6} {:>6} {:>6} {:>6} {:>10} {:>10} {:>7}\n",
                     "routine", "class", "min A", "min B", "ratio", "avg A", "avg B", "ratio", "max A", "max B",
                     "ratio", "cold", "abs err A", "abs err B", "ratio");
  // Above 1 means that B is larger: 200 in A and 150 in B give 0.750. A zero in A gives a dash
  // instead of a division by zero.
  const auto ratio = [](double x, double y) { return x == 0 ? std::string("-") : fmt::format("{:.3f}", y / x); };
  for (const Row& ra : a.rows) {
    // Rows pair up by routine and class, not by position, so the two runs may list them in
    // different orders.
    const Row* rb = nullptr;
    for (const Row& r : b.rows)
      if (r.routine == ra.routine && r.cls == ra.cls) rb = &r;
    if (!rb) {
      out += fmt::format("{:<16} {:<5} only in A\n", ra.routine, ra.cls);
      continue;
    }
    std::string ea = "-", eb = "-", er = "-";
    // Errors are compared only when both sides were scored; otherwise the three columns keep their
    // dashes. The worst output is chosen on each side by itself, so A's figure may come from sin
    // and B's from cos.
    if (!ra.errors.empty() && !rb->errors.empty()) {
      const double xa = worstOutput(ra).second.abs, xb = worstOutput(*rb).second.abs;
      ea = fmt::format("{:.3e}", xa);
      eb = fmt::format("{:.3e}", xb);
      er = ratio(xa, xb);
    }
    // Cold runs appear as a ratio alone, without the two counts.
    out += fmt::format("{:<16} {:<5} {:>6} {:>6} {:>6} {:>9.2f} {:>9.2f} {:>7} {:>6} {:>6} {:>6} {:>6} {:>10} {:>10} {:>7}\n",
                       ra.routine, ra.cls, ra.min, rb->min, ratio(ra.min, rb->min), ra.avg, rb->avg,
                       ratio(ra.avg, rb->avg), ra.max, rb->max, ratio(ra.max, rb->max), ratio(ra.cold, rb->cold), ea, eb, er);
  }
  // A second pass picks up the rows that the loop over A could not reach, so they stand at the end
  // of the table.
  for (const Row& rb : b.rows) {
    bool inA = false;
    for (const Row& r : a.rows) inA = inA || (r.routine == rb.routine && r.cls == rb.cls);
    if (!inA) out += fmt::format("{:<16} {:<5} only in B\n", rb.routine, rb.cls);
  }
  return out;
}

}  // namespace rm46bench

namespace rm46bench {

namespace {

std::string html(std::string_view s) {
  std::string out;
  // Working character by character keeps the & of an entity just written from being escaped again.
  // The single quote is left alone, so the result belongs in element text or in attributes within
  // double quotes, as figure uses it.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string base64(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    // Missing bytes of the last group count as zero. The cast to uint8_t matters where char is
    // signed: a byte of 0x80 or above would otherwise extend its sign over the bits already
    // gathered.
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    // n bytes need n + 1 digits, and = fills the rest. The single byte A is 0x41, so v is
    // 0x410000, whose first two groups of six bits are both 16, and the result is QQ==.
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

std::string slurp(const std::string& path) {
  // The argument type chooses between this and the slurp for fs::path above: a std::string means a
  // finished plot read for the page, and the message differs accordingly.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read plot " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string figure(const std::string& svgPath) {
  // The bare file name serves as id, alt text and caption, so a link can jump to a plot by its
  // name and the folder does not show.
  const std::string name = fs::path(svgPath).filename().string();
  return fmt::format("<figure id=\"{0}\"><img alt=\"{0}\" src=\"data:image/svg+xml;base64,{1}\"><figcaption>{0}"
                     "</figcaption></figure>\n",
                     html(name), base64(slurp(svgPath)));
}

}  // namespace

std::string page(const Results& r, const RunFacts& facts, const std::vector<std::string>& plots) {
  std::string out = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>rm46bench: sweep results</title>
<style>
body { font-family: sans-serif; margin: 1.5em auto; max-width: 1140px; padding: 0 1em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.6em; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
table.facts th { text-align: left; background: #f3f3f3; }
figure { margin: 0 0 1.5em; width: 100%; }
figure img { width: 100%; height: auto; display: block; }
.plots figure { width: calc(50% - 0.5em); }
figcaption { font-size: 0.85em; color: #555; }
.plots { display: flex; flex-wrap: wrap; gap: 0 1em; }
</style>
</head>
<body>
<h1>Sweep results</h1>
)";
  out += "<table class=\"facts\">\n";
  // Escapes name and value here, so callers pass plain text; markup in a value would be shown as
  // it is written.
  auto fact = [&out](std::string_view name, std::string_view value) {
    out += fmt::format("<tr><th>{}</th><td>{}</td></tr>\n", html(name), html(value));
  };
  fact("image", fmt::format("build {} (CRC-32 of its flash contents, as the image reports it)", r.build));
  fact("compiler", r.compiler);
  fact("flags", r.flags);
  fact("CPU clock", fmt::format("{} MHz", r.cpuHz / 1e6));
  fact("timing model", facts.model);
  fact("engine", facts.engine);
  fact("capture", fmt::format("{}: {} lines, CRC {}", facts.source, r.lines, r.crc));
  fact("read", facts.date);
  fact("counter reading", fmt::format("{} to {} cycles alone, included in every count", r.overheadMin, r.overheadMax));
  out += "</table>\n";

  // The summary plot goes above the table and the others below it. The iterator is kept so that
  // the later loop can leave this one out; if it is not in the list it equals end(), and the loop
  // then shows every plot.
  const auto cycles = std::find_if(plots.begin(), plots.end(),
                                   [](const std::string& p) { return fs::path(p).filename() == "cycles.svg"; });
  if (cycles != plots.end()) out += figure(*cycles);

  out += "<h2 id=\"table\">Every routine and class</h2>\n<table class=\"results\">\n<tr><th>routine</th><th>class</th><th>n</th>"
         "<th>cold</th><th>min</th><th>avg</th><th>max</th><th>input at max</th><th>largest absolute error</th>"
         "<th>largest ulp error</th></tr>\n";
  for (const Row& row : r.rows) {
    std::string err = "not scored", ulp;
    if (!row.errors.empty()) {
      // The placeholder has to go first, since an empty err is what tells the loop that no comma
      // is needed yet.
      err.clear();
      for (const auto& [output, e] : row.errors)
        err += fmt::format("{}{:.3e}{}", err.empty() ? "" : ", ", e.abs, row.errors.size() > 1 ? " (" + output + ")" : "");
      // Unlike table(), the page lists every output and not just the worst, with its name in
      // brackets when there are several: 2.000e-07 (sin), 1.000e-07 (cos).
      for (const auto& [output, e] : row.errors)
        ulp += fmt::format("{}{:.3e}{}", ulp.empty() ? "" : ", ", e.ulp, row.errors.size() > 1 ? " (" + output + ")" : "");
    }
    out += fmt::format("<tr><td>{}</td><td>{}</td><td class=\"n\">{}</td><td class=\"n\">{}</td><td class=\"n\">{}</td>"
                       "<td class=\"n\">{:.2f}</td><td class=\"n\">{}</td><td class=\"n\">{}</td><td class=\"n\">{}</td>"
                       "<td class=\"n\">{}</td></tr>\n",
                       html(row.routine), html(row.cls), row.n, row.cold, row.min, row.avg, row.max, g(row.xmax),
                       html(err), html(ulp));
  }
  out += "</table>\n";

  if (plots.empty()) {
    out += "<p>No plots (rm46bench read --no-plots).</p>\n";
  } else {
    out += "<h2 id=\"bins\">By input bin</h2>\n<div class=\"plots\">\n";
    for (auto p = plots.begin(); p != plots.end(); ++p)
      if (p != cycles) out += figure(*p);
    out += "</div>\n";
  }
  return out + "</body>\n</html>\n";
}

}  // namespace rm46bench
