// rm46sim sweep IMAGE --function NAME [...]: the cycles of one routine over a range of arguments.
// rm46sim sweep-merge A.json B.json ... --json OUT: shards' results as one.
#include "sweep/cli.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <thread>
#include <variant>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "board/models.hpp"
#include "board/simulator.hpp"
#include "cli/outputs.hpp"
#include "cli/parse.hpp"
#include "sweep/engine.hpp"
#include "sweep/explain.hpp"
#include "timing/r4f/params.hpp"

namespace rm46::sweep {

namespace {

constexpr int kBad = rm46::sim::kExitBadInput;
// The signal handler may only touch something this simple: it stores true and returns. runPlan
// hands the address to runSweep, so the sweep sees the request without any lock.
std::atomic<bool> gInterrupted{false};  // set by SIGINT or SIGTERM
// Rows are held in memory until the sweep ends, so this bounds that vector as well as the file. It
// is compared with the count left after sharding, so a longer range can still be written shard by
// shard.
constexpr uint64_t kPerInputMax = uint64_t(1) << 24;

// Returns the status so that a check can report and leave in one statement; in functions returning
// a variant, the int becomes the failure alternative.
int bad(const std::string& m) {
  fmt::print(stderr, "rm46sim sweep: {}\n", m);
  return kBad;
}

// An argument's bit pattern or a step: hex with 0x (as results write them) or decimal.
std::optional<uint32_t> parseWord(const std::string& t) {
  const bool hex = t.starts_with("0x") || t.starts_with("0X");
  const std::string digits = hex ? t.substr(2) : t;
  // The length limit keeps std::stoull from throwing: 8 hex digits or 10 decimal ones always fit
  // 64 bits. It counts leading zeros too, so 0x000000001 is refused. Signs and blanks fail the
  // digit check.
  if (digits.empty() || digits.size() > (hex ? 8u : 10u) ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
    return std::nullopt;
  const uint64_t v = std::stoull(digits, nullptr, hex ? 16 : 10);
  // Only decimal text can get here with too large a value, such as 4294967296; 8 hex digits end at
  // 0xFFFFFFFF.
  if (v > UINT32_MAX) return std::nullopt;
  return uint32_t(v);
}

// Decimal only, with both bounds inclusive. At most 19 digits are taken because
// 9999999999999999999 is still below 2^64, so std::stoull cannot overflow and throw.
std::optional<uint64_t> parseCount(const std::string& t, uint64_t lo, uint64_t hi) {
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 19) return std::nullopt;
  uint64_t v = std::stoull(t);
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// An output file through its temporary; false (after saying why) when it cannot be written.
bool commitOutput(rm46::cli::OutputFile& f, const std::string& text, const char* command) {
  try {
    // The text may be empty: writeOutputs has already sent the CSV rows to the file's stream by
    // then and needs only the commit.
    f.commit(text);
    return true;
  } catch (const std::runtime_error& e) {
    fmt::print(stderr, "{}: {}\n", command, e.what());
    return false;
  }
}

// Truncates rather than rounds, and drops seconds from an hour on: 59.9 gives "59s", 125 gives
// "2m05s", 3725 gives "1h02m".
std::string duration(double s) {
  if (s >= 3600) return fmt::format("{}h{:02}m", int(s / 3600), int(s / 60) % 60);
  if (s >= 60) return fmt::format("{}m{:02}s", int(s / 60), int(s) % 60);
  return fmt::format("{}s", int(s));
}

// The command line as given, before any check.
struct SweepArgs {
  // The parser writes image, timing and fromSymbol straight into this. The remaining settings are
  // filled in by checkSweep on its own copy.
  Config c;
  // Numbers stay text here so that parseWord and parseCount alone decide which spellings count,
  // and so that messages can quote what was typed. The defaults go through the same parsing.
  std::string function, fromText = "0x00000000", toText = "0xFFFFFFFF", stepText = "1", shardText, state = "cold",
                        jsonOut, perInput, maxText = "100000", paramsFile;
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one thread.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  bool quiet = false, noReplay = false;
  unsigned explain = 0;
  bool explainTrace = false;
};

// Options are bound by reference to the fields of a, which therefore has to outlive the parse. The
// initial values of those fields are what capture_default_str shows in the help.
void addSweepOptions(CLI::App& app, SweepArgs& a) {
  app.add_option("image", a.c.image, "ELF image")->required();
  app.add_option("--function", a.function, "routine: " + routineNames())->required();
  app.add_option("--from", a.fromText, "first argument's bit pattern: hex with 0x, or decimal")->capture_default_str();
  app.add_option("--to", a.toText, "last argument's bit pattern (inclusive): hex with 0x, or decimal")
      ->capture_default_str();
  app.add_option("--step", a.stepText, "distance of the arguments' bit patterns: hex with 0x, or decimal")
      ->capture_default_str();
  app.add_option("--threads", a.threads, "threads, each with its own emulator (default: all cores)")
      ->check(CLI::Range(1u, 1024u));
  app.add_option("--shard", a.shardText, "K/N: the K-th (1..N) of N equal parts of the range");
  app.add_option("--state", a.state, "cold: every call from the snapshot's pipeline and predictor state; warm: the "
                                     "predictors carried from call to call in argument order, in blocks of 4096")
      ->check(CLI::IsMember({"cold", "warm"}))
      ->capture_default_str();
  // The accepted names come from the simulator's own list, so a timing model added there is
  // accepted here without a change.
  std::vector<std::string> models;
  for (const sim::TimingModelInfo& m : sim::timingModels()) models.emplace_back(m.name);
  app.add_option("--timing", a.c.timing, "timing model: " + sim::timingModelChoices())
      ->check(CLI::IsMember(models))
      ->capture_default_str();
  app.add_option("--timing-params", a.paramsFile, "JSON file of r4f model parameters to override (as rm46sim's)");
  app.add_option("--from-symbol", a.c.fromSymbol, "symbol at whose entry the snapshot is taken")
      ->capture_default_str();
  app.add_option("--json", a.jsonOut, "write the result to this file (default: standard output)");
  app.add_option("--per-input", a.perInput, "write input,result,cycles (input,sin,cos,cycles) per argument; ranges "
                                            "of at most 2^24 arguments");
  app.add_option("--max-call-cycles", a.maxText, "cycles a call may take; a call taking more stops the sweep")
      ->capture_default_str();
  app.add_flag("-q,--quiet", a.quiet, "no progress line");
  app.add_option("--explain", a.explain, "after the sweep, run the N slowest arguments and the fastest again alone "
                                         "and print their instructions, cycles and stalls by cause (needs --json)")
      ->check(CLI::Range(0u, 1000u));
  app.add_flag("--explain-trace", a.explainTrace, "with --explain: print each of those calls' trace too");
  // hidden: every call through the model, to check the replay against
  app.add_flag("--no-replay", a.noReplay)->group("");
}

// The checked command: what to run over which arguments.
struct SweepPlan {
  Config c;
  // Already cut down to this run's shard: from is the shard's first argument and count is how many
  // it holds, never zero once checkSweep succeeds.
  Range r;
  // The outputs, checked and their temporaries made before the run.
  std::shared_ptr<rm46::cli::OutputFile> json, csv;
};

// The plan, or the bad-input status after saying what was wrong.
std::variant<SweepPlan, int> checkSweep(const SweepArgs& a) {
  // The output files are made last, after every other check, so a command line refused for a bad
  // option leaves no temporary behind.
  SweepPlan p;
  Config& c = p.c;
  c = a.c;
  if (!a.paramsFile.empty()) {
    // The file is read before the model's name is checked, so an unreadable or malformed file is
    // reported first even when the chosen model takes no parameters.
    try {
      c.timingParams = rm46::timing::r4f::readParamsFile(a.paramsFile);
    } catch (const std::invalid_argument& e) {
      return bad(fmt::format("--timing-params {}", e.what()));
    }
    if (c.timing != "r4f")
      return bad(fmt::format("--timing-params {}: the {} timing model has no parameters", a.paramsFile, c.timing));
  }
  // Null for an unknown name. Past this check the rest of the code dereferences the routine
  // without testing it.
  c.routine = findRoutine(a.function);
  if (!c.routine) return bad(fmt::format("unknown function '{}' (one of {})", a.function, routineNames()));
  c.warm = a.state == "warm";
  c.replay = !a.noReplay;
  auto from = parseWord(a.fromText), to = parseWord(a.toText), step = parseWord(a.stepText);
  constexpr const char* kWord = "not a 32-bit pattern (hex with 0x, or decimal)";
  if (!from) return bad(fmt::format("--from {}: {}", a.fromText, kWord));
  if (!to) return bad(fmt::format("--to {}: {}", a.toText, kWord));
  // Order is that of the unsigned bit patterns, not of the float values: --from 0xBF800000 (-1.0)
  // --to 0x3F800000 (1.0) is refused, as negative floats have the larger patterns.
  if (*from > *to) return bad(fmt::format("--from {} is after --to {}", hex32(*from), hex32(*to)));
  if (!step || *step == 0)
    return bad(fmt::format("--step {}: not a step from 1 to 0xFFFFFFFF (hex with 0x, or decimal)", a.stepText));
  auto maxCycles = parseCount(a.maxText, 1, uint64_t(1) << 40);
  if (!maxCycles) return bad(fmt::format("--max-call-cycles {}: not a whole number from 1 to 2^40", a.maxText));
  c.maxCallCycles = *maxCycles;

  // Widened to 64 bits because the full range at step 1 has 2^32 arguments. The last one may fall
  // short of --to: from 0 to 10 by 3 gives 10 / 3 + 1 = 4 arguments, namely 0, 3, 6 and 9.
  const uint64_t total = (uint64_t(*to) - *from) / *step + 1;
  uint64_t first = 0, last = total;  // indices of this run's arguments
  if (!a.shardText.empty()) {
    const std::string& shard = a.shardText;
    auto slash = shard.find('/');
    // A missing slash, a malformed number and a K outside 1..N all end in the one message below,
    // so the lower bound of 0 here lets nothing through.
    auto k = slash == std::string::npos ? std::nullopt : parseCount(shard.substr(0, slash), 0, UINT32_MAX);
    auto n = slash == std::string::npos ? std::nullopt : parseCount(shard.substr(slash + 1), 1, UINT32_MAX);
    if (!k || !n || *k < 1 || *k > *n) return bad(fmt::format("--shard {}: not K/N with 1 <= K <= N", shard));
    // Warm sweeps split at block bounds so that every block starts where one run starts it.
    const uint64_t unit = c.warm ? kBlock : 1, units = (total + unit - 1) / unit;
    // Shard K ends by the same formula with which shard K+1 begins, so the shards neither overlap
    // nor leave gaps. Ten cold arguments in 3 shards split as indices 0..2, 3..5 and 6..9.
    first = uint64_t((unsigned __int128)(*k - 1) * units / *n) * unit;
    // The minimum matters when the last warm block is short: 10000 arguments make 3 blocks, and
    // shard 2 of 2 would otherwise run from index 4096 to 12288 instead of stopping at 10000.
    last = std::min(total, uint64_t((unsigned __int128)(*k) * units / *n) * unit);
    // Shard K holds the units floor((K-1)*units/N) up to floor(K*units/N): with more shards than
    // units, N - units of them hold none, spread over the range (the first among them).
    if (first >= last)
      return bad(fmt::format("--shard {}: {} shards of {} argument{}{} leave {} of them empty, shard {} among them; "
                             "use at most {} shard{}",
                             shard, *n, total, total == 1 ? "" : "s", c.warm ? " in warm blocks of 4096" : "",
                             *n - units, *k, units, units == 1 ? "" : "s"));
  }
  // The product is taken in 64 bits, and the sum is at most --to because first is below total, so
  // the narrowing loses nothing.
  p.r.from = uint32_t(*from + first * *step);
  p.r.step = uint32_t(*step);
  p.r.count = last - first;
  // Without --json the result itself goes to standard output, and the explanations would follow it
  // there and spoil the JSON.
  if (a.explain && a.jsonOut.empty())
    return bad("--explain prints to standard output: write the result to a file with --json");
  if (a.explainTrace && !a.explain) return bad("--explain-trace: give --explain N too");
  if (!a.perInput.empty() && p.r.count > kPerInputMax)
    return bad(fmt::format("--per-input: {} arguments; at most 2^24 (16777216) are written per run", p.r.count));
  try {
    // The image and both output paths go through the check before either output file is created,
    // so a path refused for one output does not leave the other's temporary made.
    rm46::cli::OutputCheck check;
    check.input(c.image, "the image itself");
    if (!a.jsonOut.empty()) check.output(a.jsonOut, "--json");
    if (!a.perInput.empty()) check.output(a.perInput, "--per-input");
    if (!a.jsonOut.empty()) p.json = std::make_shared<rm46::cli::OutputFile>(a.jsonOut, "result");
    if (!a.perInput.empty()) p.csv = std::make_shared<rm46::cli::OutputFile>(a.perInput, "per-input file");
  } catch (const std::runtime_error& e) {
    return bad(e.what());
  }
  return p;
}

// Runs the plan with a progress line unless quiet; the result, or the status after saying why not.
std::variant<SweepResult, int> runPlan(const SweepPlan& p, const SweepArgs& a, std::vector<Row>* rows,
                                       std::vector<Slow>* slowest) {
  const Range& r = p.r;
  RunOptions o;
  o.threads = a.threads;
  o.rows = rows;
  o.interrupt = &gInterrupted;
  // Filled by runSweep with the stretches not timed, as pairs of indices into the range with the
  // end excluded. They become argument ranges with both ends included further down.
  std::vector<std::pair<uint64_t, uint64_t>> missing;
  o.missing = &missing;
  // Zero without --explain, so no slowest arguments are asked for.
  o.slowest = a.explain;
  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  bool progressShown = false;
  if (!a.quiet)
    o.progress = [&](uint64_t done) {
      double s = elapsed();
      // Nothing is shown for the first two seconds, so short sweeps print no progress at all and
      // the first rate rests on more than a moment's calls.
      if (s < 2) return;
      double rate = done / s;
      // The carriage return redraws the same line, and the trailing blanks cover the end of a
      // slightly longer previous one. endLine later moves off it, but only if something was drawn.
      fmt::print(stderr, "\rrm46sim sweep: {}/{} arguments ({:.1f}%), {:.0f} calls/s, {} left   ", done, r.count,
                 100.0 * double(done) / double(r.count), rate,
                 rate > 0 ? duration(double(r.count - done) / rate) : std::string("?"));
      progressShown = true;
    };
  auto endLine = [&] {
    if (progressShown) fmt::print(stderr, "\n");
  };
  SweepResult res;
  try {
    // Besides returning the statistics, the call fills in the image's identity in the key, the
    // missing stretches and, when asked for, rows and slowest.
    res.stats = runSweep(p.c, r, o, &res.key.image, slowest);
  } catch (const SweepError& e) {
    endLine();
    return bad(e.what());
  } catch (const rm46::sim::LoadError& e) {
    return bad(fmt::format("cannot load image: {}", e.what()));
  } catch (const std::exception& e) {
    endLine();
    fmt::print(stderr, "rm46sim sweep: {}\n", e.what());
    // Whatever is not a sweep or load error counts as a failure of the run rather than of the
    // input, hence a status other than kBad. The specific handlers have to stay ahead of this one.
    return rm46::sim::kExitHang;
  }
  endLine();
  res.wallSeconds = elapsed();
  res.key.function = std::string(p.c.routine->name);
  res.key.timing = p.c.timing;
  res.key.timingParams = p.c.timingParams;
  res.key.state = a.state;
  res.key.fromSymbol = p.c.fromSymbol;
  res.key.step = r.step;
  res.from = r.from;
  // The last argument this run covers, not the --to given: from 0 to 10 by 3 it is 0 + 3 * 3 = 9,
  // and for a shard it is the shard's own last.
  res.to = uint32_t(r.from + (r.count - 1) * uint64_t(r.step));
  // Turns index pairs into inclusive argument ranges, hence hi - 1. With from 0x10 and step 4, the
  // pair (2, 5) becomes 0x18..0x20.
  for (auto [lo, hi] : missing)
    res.missing.push_back(ArgRange{uint32_t(r.from + lo * uint64_t(r.step)), uint32_t(r.from + (hi - 1) * uint64_t(r.step))});
  return res;
}

bool timed(const SweepResult& res, uint32_t arg) {
  for (const ArgRange& m : res.missing)
    if (arg >= m.first && arg <= m.last) return false;
  return true;
}

// The rows as CSV, one line per argument timed in argument order.
void writeRows(std::FILE* f, const SweepPlan& p, const std::vector<Row>& rows, const SweepResult& res) {
  const bool degrees = p.c.routine->degrees;
  fmt::print(f, "{}", degrees ? "input,sin,cos,cycles\n" : "input,result,cycles\n");
  // Rows are indexed by the argument's place in this run's range, so rows must hold at least count
  // entries; sweepMain sizes it so.
  for (uint64_t i = 0; i < p.r.count; ++i) {
    uint32_t arg = uint32_t(p.r.from + i * uint64_t(p.r.step));
    // After an interrupt, the rows of arguments not timed hold no measurement and are left out.
    // Testing partial() first spares a complete sweep the scan of the missing ranges for every
    // row.
    if (res.partial() && !timed(res, arg)) continue;
    if (degrees)
      fmt::print(f, "0x{:08X},0x{:08X},0x{:08X},{}\n", arg, rows[i].result, rows[i].cos, rows[i].cycles);
    else
      fmt::print(f, "0x{:08X},0x{:08X},{}\n", arg, rows[i].result, rows[i].cycles);
  }
}

// Writes the rows (when asked for) and the result; 0, the interrupted status after the summary of
// a partial result, or the output status after saying why.
int writeOutputs(const SweepPlan& p, const std::vector<Row>& rows, const SweepResult& res) {
  // The CSV is committed before the result is written, so if it fails no JSON is produced.
  if (p.csv) {
    writeRows(p.csv->stream(), p, rows, res);
    if (!commitOutput(*p.csv, "", "rm46sim sweep")) return rm46::sim::kExitOutput;
  }
  std::string text = toJson(res).dump(2) + "\n";
  if (!p.json) std::fwrite(text.data(), 1, text.size(), stdout);
  else if (!commitOutput(*p.json, text, "rm46sim sweep")) return rm46::sim::kExitOutput;
  // A partial result is still written in full above; only the summary and the exit status set it
  // apart.
  if (!res.partial()) return 0;
  std::string missing;
  for (const ArgRange& m : res.missing) missing += fmt::format(" {}..{}", hex32(m.first), hex32(m.last));
  fmt::print(stderr,
             "rm46sim sweep: interrupted (exit status 8) after {} of {} arguments ({:.1f}%, {}); the result{} is "
             "partial, not timed:{}\n",
             res.stats.count, p.r.count, 100.0 * double(res.stats.count) / double(p.r.count), duration(res.wallSeconds),
             p.json ? " in " + p.json->path() : "", missing);
  return rm46::sim::kExitInterrupted;
}

// SIGINT and SIGTERM end the sweep with the calls made so far; a second one ends the process.
void catchSignals() {
  struct sigaction sa {};
  sa.sa_handler = [](int) { gInterrupted = true; };
  // The default action comes back as soon as the handler is entered, for each signal separately: a
  // second SIGINT ends the process, while a first SIGTERM after a SIGINT only sets the flag again.
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// The slowest arguments and the fastest, each run again alone; 0, or the status after saying why not.
int printExplanations(const SweepPlan& p, const SweepArgs& a, const SweepResult& res, const std::vector<Slow>& slowest) {
  // A copy, so that directing the trace to standard output affects only these repeated calls and
  // not the plan.
  Config c = p.c;
  if (a.explainTrace) c.traceOut = stdout;
  fmt::print("{} slowest argument{} and the fastest of {} ({}, {}), each run again alone from the snapshot{}, every "
             "instruction through the model:\n",
             slowest.size(), slowest.size() == 1 ? "" : "s", c.routine->name, c.timing, a.state,
             c.warm ? " (cold: the warm sweep's counts carried the predictors)" : "");
  std::vector<std::pair<std::string, Slow>> runs;
  for (size_t i = 0; i < slowest.size(); ++i) runs.emplace_back(fmt::format("slowest {}", i + 1), slowest[i]);
  // The minimum has no inputs if no call was timed, and then there is no fastest one to run.
  if (!res.stats.minInputs.empty()) runs.emplace_back("fastest", Slow{res.stats.min, res.stats.minInputs.front()});
  try {
    for (const auto& [label, s] : runs) {
      std::fflush(stdout);
      Explained e = explainOne(c, s.arg);
      std::fflush(stdout);
      fmt::print("  {:<11} {}\n", label, describe(e));
      // A cold call starts from the snapshot's state in the sweep as well, so its count alone must
      // match exactly, and a difference is reported as an internal failure. Warm counts depend on
      // the calls before them and are not compared.
      if (!c.warm && e.cycles != s.cycles) {
        fmt::print(stderr, "rm46sim sweep: --explain: 0x{:08X} took {} cycles alone but {} in the sweep\n", s.arg,
                   e.cycles, s.cycles);
        return rm46::sim::kExitHang;
      }
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "rm46sim sweep: --explain: {}\n", e.what());
    return rm46::sim::kExitHang;
  }
  std::fflush(stdout);
  // The error flag of a stream stays set, so one test covers every print above. It comes after the
  // flush because buffered text may fail only when it is written out.
  if (std::ferror(stdout)) {
    fmt::print(stderr, "rm46sim sweep: --explain: cannot write to standard output\n");
    return rm46::sim::kExitOutput;
  }
  return 0;
}

}  // namespace

// Parses, checks, runs, writes, then explains. checkSweep and runPlan return either their product
// or an exit status already explained to the user, so each failure here simply passes the status
// on.
int sweepMain(int argc, char** argv) {
  CLI::App app{"Times one routine of the image for every argument of a range, each call from the snapshot "
               "taken at the entry of main (or --from-symbol), and reports the distribution of its cycles and the "
               "accuracy of its results against the correctly rounded sine or cosine.",
               "rm46sim sweep"};
  // From the start: an interrupt while the image loads (a busy host) ends the run as one during
  // the sweep does, with status 8 and the (empty) partial result, not by the signal.
  catchSignals();
  SweepArgs a;
  addSweepOptions(app, a);
  if (auto status = rm46::cli::parseOrExit(app, argc, argv, kBad)) return *status;
  auto plan = checkSweep(a);
  if (const int* status = std::get_if<int>(&plan)) return *status;
  const SweepPlan& p = std::get<SweepPlan>(plan);
  std::vector<Row> rows;
  // Sized to the whole run before it starts, since writeRows finds each argument's row by index.
  // Without --per-input it stays empty and runPlan gets a null pointer instead.
  if (!a.perInput.empty()) rows.resize(p.r.count);
  std::vector<Slow> slowest;
  auto run = runPlan(p, a, a.perInput.empty() ? nullptr : &rows, &slowest);
  if (const int* status = std::get_if<int>(&run)) return *status;
  const SweepResult& res = std::get<SweepResult>(run);
  // An interrupted sweep also returns nonzero here, so its explanations are skipped even when
  // --explain was given.
  if (int status = writeOutputs(p, rows, res)) return status;
  return a.explain ? printExplanations(p, a, res, slowest) : 0;
}

// Everything from the path checks on runs inside one try block, so any bad file ends the merge
// with a single message and kBad. A failed commit is reported by commitOutput instead and has its
// own status.
int mergeMain(int argc, char** argv) {
  CLI::App app{"Merges sweep results of adjacent ranges (the shards of one sweep) into the result one run over the "
               "whole range gives.",
               "rm46sim sweep-merge"};
  std::vector<std::string> inputs;
  std::string jsonOut;
  app.add_option("results", inputs, "sweep results (JSON)")->required();
  app.add_option("--json", jsonOut, "write the merged result to this file (default: standard output)");
  bool allowPartial = false;
  app.add_flag("--allow-partial", allowPartial,
               "merge results of interrupted runs too; the merged result is then partial and lists the ranges "
               "not timed");
  if (auto status = rm46::cli::parseOrExit(app, argc, argv, kBad)) return *status;
  std::vector<std::pair<std::string, SweepResult>> parts;
  try {
    rm46::cli::OutputCheck check;
    // Every input is registered before the output path is checked, and the output file is created
    // before any result is parsed, so an unusable output is reported without reading them all.
    for (const std::string& in : inputs) check.input(in, "one of the results to merge");
    std::unique_ptr<rm46::cli::OutputFile> out;
    if (!jsonOut.empty()) {
      check.output(jsonOut, "--json");
      out = std::make_unique<rm46::cli::OutputFile>(jsonOut, "merged result");
    }
    for (const std::string& in : inputs) {
      // Opening a directory for reading can succeed on Linux and fail only at the first read,
      // which would show up below as "not JSON". Testing first gives the real cause.
      struct stat st {};
      if (stat(in.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw std::invalid_argument(fmt::format("{} is a directory, not a sweep result", in));
      std::ifstream f(in);
      if (!f) throw std::invalid_argument(fmt::format("cannot read {}: {}", in, std::strerror(errno)));
      // With exceptions turned off, malformed text yields a discarded value, so the message can
      // name the file instead of passing on the parser's own error.
      nlohmann::json j = nlohmann::json::parse(f, nullptr, false);
      if (j.is_discarded()) throw std::invalid_argument(fmt::format("{}: not JSON", in));
      // Each result keeps its path beside it, and fromJson gets the path as well as the parsed
      // document.
      parts.emplace_back(in, fromJson(j, in));
    }
    // parts is moved into the merge and must not be used afterwards.
    SweepResult m = merge(std::move(parts), allowPartial);
    std::string text = toJson(m).dump(2) + "\n";
    if (!out) std::fwrite(text.data(), 1, text.size(), stdout);
    else if (!commitOutput(*out, text, "rm46sim sweep-merge")) return rm46::sim::kExitOutput;
  } catch (const std::exception& e) {  // bad input; an output that cannot be created
    fmt::print(stderr, "rm46sim sweep-merge: {}\n", e.what());
    return kBad;
  }
  return 0;
}

}  // namespace rm46::sweep
