/*
 * Fits the timing model's parameters to cycle counts measured on a board. A capture is parsed into
 * sequences, each giving cycles per iteration, and the same image is run on the simulator through
 * a ModelRun to get comparable figures. `calibrate` first checks that both captures come from one
 * image, then searches parameter values until the model gives the board's figures, and judges
 * every sequence with a final run. The sequence table ties the two sides together, through the
 * names in the capture and the names in the parameter table. The result can be printed as a table,
 * and a set of overrides written as JSON.
 */
#include "calibrate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "board/simulator.hpp"
#include "timing/r4f/params.hpp"

namespace rm46bench {

namespace {
const std::string kCalibTag = "RM46CALIB ";
}

// Refuses a capture at the first inconsistency, naming the line. On return there is at least one
// sequence, the names are unique and iterations is not zero; the code below depends on all three.
CalibCapture parseCalibCapture(const std::string& bytes) {
  const Framed fr = readFramed(bytes, kCalibTag, "calibration capture (rm46_calib.elf)", "rm46bench calibrate");
  CalibCapture c;
  const Line& h = fr.lines.at(0);
  if (h.tag() != "RM46CALIB") throw CaptureError(1, "not the header line");
  c.build = h.value("build");
  c.cpuHz = h.count("cpu_hz");
  c.iterations = h.count("iterations");
  // The count is the divisor for every sequence's figure.
  if (c.iterations == 0) throw CaptureError(1, "iterations=0");
  for (size_t i = 1; i < fr.lines.size(); ++i) {
    const Line& l = fr.lines[i];
    if (l.tag() != "S") throw CaptureError(l.number, "expected a sequence line (S), found \"" + l.text + "\"");
    CalibSequence s;
    s.name = l.word(1, "sequence name");
    s.total = l.count("total");
    s.base = l.count("base");
    s.per = l.real("per");
    // Kept so that a later mismatch with the image can still point at the line in the capture.
    s.line = l.number;
    // The figure must be the one its counts give: the image rounds to hundredths.
    const double want = s.total >= s.base ? double(s.total - s.base) / c.iterations : 0;
    // Rounding to hundredths moves a figure by up to 0.005, and the rest is slack for floating
    // point. With total=1700, base=1000 and 300 iterations the result is 2.3333: per=2.33 is off
    // by 0.0033 and passes, per=2.34 is off by 0.0067 and is refused. A total below its base is
    // expected to report 0.
    if (std::fabs(want - s.per) > 0.006)
      throw CaptureError(l.number, fmt::format("per={} but total={} base={} over {} iterations give {:.2f}",
                                               l.value("per"), s.total, s.base, c.iterations, want));
    // Later lookups go by name and take the first match, so a repeated sequence would be silently
    // ignored.
    for (const CalibSequence& o : c.sequences)
      if (o.name == s.name) throw CaptureError(l.number, "sequence " + s.name + " again (first on line " +
                                                             std::to_string(o.line) + ")");
    c.sequences.push_back(std::move(s));
  }
  if (c.sequences.empty()) throw CaptureError(fr.endLine, "no sequence lines (S) before the closing line");
  fr.checkClosing();
  return c;
}

// An empty parameter marks a sequence that is only checked, never fitted. Sequences sharing a
// parameter must all match at one value, as the two for kAdjLate do. `calibrate` looks up every
// name in the captures and every parameter in the parameter table, and throws std::logic_error for
// one that is absent, so a new row needs its sequence in the image.
const std::vector<SequenceInfo>& calibSequences() {
  // In the order the parameters are fitted: a figure that others build on comes first (the ALU
  // latency, dual issue and the flags shape every loop; the FP add's distance every FP chain).
  static const std::vector<SequenceInfo> t = {
      {"alu_chain", "kAluLatency", "ADD chain"},
      {"dual_alu_mov", "kDualIssueDefault", "ADD with MOV"},
      {"flags_cond", "kFlagsLatency", "ADDS then ADDNE"},
      {"shift_chain", "kAdjEarly", "shifted source chain"},
      {"alu_to_base", "kAdjVeryEarly", "ALU result as base"},
      {"load_use", "kLoadLatency", "LDR then use"},
      {"load_to_base", "kAdjLoadToBase", "LDR result as base"},
      {"load3_use", "kLoad3CycleLatency", "LDR [r,-r] then use"},
      {"ram_rmw", "kRamRmwStall", "STR then LDR same word"},
      {"mul_flags_cond", "kMulFlagsToCond", "MULS then ADDNE"},
      {"qadd_chain", "kSaturateLatency", "QADD chain"},
      {"usad8_chain", "kSadLatency", "USAD8 chain"},
      {"udiv_use", "kUdivBase", "UDIV then use"},
      {"sdiv_use", "kSdivBase", "SDIV then use"},
      {"store_late", "kAdjLate", "UDIV result as STR data"},
      {"store_late_load3", "kAdjLate", "LDR [r,-r] result as STR data"},
      {"mrc_use", "kMrcLatency", "MRC then use"},
      {"isb", "kIsbCycles", "ISB"},
      {"setend", "kSerialisingCycles", "SETEND"},
      {"periph_load", "kPeripheralLoadCycles", "LDR peripheral"},
      {"flash_data", "", "LDR flash (wait states)"},
      {"branch_predicted", "", "B predicted (1 cycle)"},
      {"branch_mispredicted", "kDirectMispredict", "loop exit missed"},
      {"call_return", "", "BL, BX lr predicted"},
      {"blx_reg", "kIndirectMispredict", "BLX Rm"},
      {"return_overflow", "kReturnStackEntries", "returns 6 deep"},
      {"ldr_pc", "kLoadPcCycles", "LDR pc"},
      {"pc_write", "kPcWriteCycles", "MOV pc"},
      {"vadd_chain", "kFpTiming.AddMul.toEarly", "VADD chain"},
      {"vmul_chain", "kFpTiming.AddMul.toEarly", "VMUL chain"},
      {"vadd_stream", "kFpTiming.AddMul.issue", "VADD independent"},
      {"fp_int_pair", "kFpTiming.AddMul.pairs", "VADD with ADD"},
      {"int_fp_pair", "kFpTiming.AddMul.pairs", "ADD with VADD"},
      {"vmla_acc_chain", "kFpTiming.Mac.toAcc", "VMLA accumulate chain"},
      {"vmla_use", "kFpTiming.Mac.toEarly", "VMLA then VADD"},
      {"vdiv_chain", "kFpTiming.DivSqrt.toEarly", "VDIV chain"},
      {"vsqrt_chain", "kFpTiming.DivSqrt.toEarly", "VSQRT chain"},
      {"vdiv_stream", "kFpTiming.DivSqrt.issue", "VDIV independent"},
      {"cvt_to_int_chain", "kFpTiming.Cvt.toEarly", "VCVT f32->s32 chain"},
      {"cvt_to_float_chain", "kFpTiming.Cvt.toEarly", "VCVT s32->f32 chain"},
      {"cvt_stream", "kFpTiming.Cvt.issue", "VCVT independent"},
      {"vmov_to_core", "kFpToCoreLatency", "VMOV Rt,Sn then use"},
      {"vmov_to_fp", "kFpTiming.CoreToFp.toEarly", "VMOV Sn,Rt then VADD"},
      {"vmov_reg_chain", "kFpTiming.Mov.toVmov", "VMOV Sd,Sm chain"},
      {"vcmp_vmrs", "kVcmpToVmrs", "VCMP then VMRS nzcv"},
      {"vmrs_use", "kFpSysLatency", "VMRS Rt then use"},
      {"vldr_use", "kFpTiming.Load32.toEarly", "VLDR.32 then VADD"},
      {"vstr_stream", "", "VSTR.32 back to back"},
      {"vldm_use", "", "VLDM 8 then use"},
      {"vpush_vpop", "", "VPUSH/VPOP 8"},
      {"vadd_f64_chain", "kFpTiming.AddMulD.toEarly", "VADD.F64 chain"},
      {"vldr_f64_use", "kFpTiming.Load64.toEarly", "VLDR.64 then VADD.F64"},
      {"flash_fetch", "", "ALU ops fetched from flash"},
  };
  return t;
}

// The returned function holds its own copy of the path and may outlive the argument. Every call
// builds a new simulator, so trials with different overrides do not influence each other.
ModelRun simulatorRun(const std::string& imagePath) {
  return [imagePath](const Overrides& o) {
    rm46::sim::Options opts;
    opts.timingParams = o;
    // A fit runs the image many times, so the simulator's warnings are dropped rather than
    // repeated for each trial.
    opts.onWarning = [](std::string_view) {};
    rm46::sim::Simulator s(imagePath, opts);
    const rm46::sim::RunResult r = s.run();
    const std::vector<uint8_t>& b = s.serialBytes();
    if (r.exitStatus != 0)
      throw std::runtime_error(fmt::format("{} on the simulator: {}", imagePath, r.message));
    try {
      // The bytes are copied out while the simulator still exists. A CaptureError is turned into a
      // runtime_error here, because its line number refers to the simulator's output and would
      // otherwise be taken for a line of the board's capture.
      return parseCalibCapture(std::string(b.begin(), b.end()));
    } catch (const CaptureError& e) {
      throw std::runtime_error(fmt::format("{} on the simulator sent a capture this reader refuses: {}", imagePath,
                                           e.what()));
    }
  };
}

// The limit is strict: 2.49 matches 2.00, 2.50 does not.
bool samePer(double a, double b) { return std::fabs(a - b) < 0.5; }

namespace {

// The reference points into the capture, so it must not be kept after the capture is replaced or
// destroyed.
const CalibSequence& named(const CalibCapture& c, const std::string& name) {
  for (const CalibSequence& s : c.sequences)
    if (s.name == name) return s;
  throw std::logic_error("no sequence " + name);
}

// The board's capture and the model's are of the same image: the same build and sequences.
void sameImage(const CalibCapture& board, const CalibCapture& model) {
  // The build is compared first, so that a capture of another image is reported as such and not as
  // a puzzling difference in some sequence.
  if (board.build != model.build)
    throw CaptureError(1, fmt::format("build={}, but the image run on the simulator is build {}: the capture is of "
                                      "another image or build (give it with --image)",
                                      board.build, model.build));
  if (board.iterations != model.iterations)
    throw CaptureError(1, fmt::format("iterations={}, the image's are {}", board.iterations, model.iterations));
  // Running to the longer list catches a capture that stops early. With three sequences on the
  // board and four in the image, i = 3 compares "the closing line" with the fourth name, and the
  // error points to the line after the board's last sequence. Using back() there is valid because
  // parsing refuses an empty list.
  for (size_t i = 0; i < std::max(board.sequences.size(), model.sequences.size()); ++i) {
    const std::string b = i < board.sequences.size() ? board.sequences[i].name : "the closing line";
    const std::string m = i < model.sequences.size() ? model.sequences[i].name : "the closing line";
    if (b != m)
      throw CaptureError(i < board.sequences.size() ? board.sequences[i].line : board.sequences.back().line + 1,
                         fmt::format("{} where the image sends {}", b, m));
  }
}

bool matchesAll(const CalibCapture& board, const CalibCapture& model, const std::vector<std::string>& seqs) {
  for (const std::string& s : seqs)
    if (!samePer(named(board, s).per, named(model, s).per)) return false;
  return true;
}

// Returns an entry of the parameter table, which supplies the default and the range the search
// must stay within.
const rm46::timing::r4f::ParamInfo& infoOf(const std::string& name) {
  for (const auto& p : rm46::timing::r4f::paramTable())
    if (p.name == name) return p;
  throw std::logic_error("no timing parameter " + name);
}

// How far from its default a fit looks: far enough for any plausible silicon figure, near enough
// to stay quick (a run of the image takes a tenth of a second).
constexpr long long kSearch = 24;

}  // namespace

// Throws CaptureError when the board's capture is of another image. Figures that cannot be fitted
// do not throw: they end up in `errors` and in the verdicts of the rows, so the caller gets the
// whole picture at once.
Calibration calibrate(const CalibCapture& board, const ModelRun& run) {
  const CalibCapture defaults = run({});
  sameImage(board, defaults);

  // The parameters in the order of their first sequence, each with its sequences.
  std::vector<std::pair<std::string, std::vector<std::string>>> params;
  for (const SequenceInfo& s : calibSequences()) {
    if (!*s.parameter) continue;
    // A linear search over a vector keeps the parameters in the table's order, which is the order
    // of fitting; a map would sort them by name. kAdjLate, for example, ends up with store_late
    // and store_late_load3.
    auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == s.parameter; });
    if (it == params.end()) params.push_back({s.parameter, {s.name}});
    else it->second.push_back(s.name);
  }

  // Coordinate by coordinate: each parameter whose sequences disagree is searched from its default
  // outwards with the others at their values so far; passes repeat while one moves, so that a
  // figure fitted before the one it depends on is fitted again after it.
  Calibration c;
  // c.params runs parallel to params, so index i means the same parameter in both. The fit loops
  // rely on this.
  for (const auto& [name, seqs] : params) c.params.emplace_back(name, infoOf(name).def);
  // Takes the overrides by value, so a trial leaves c.params untouched until its value is
  // accepted.
  auto set = [](Overrides o, size_t i, long long v) {
    o[i].second = v;
    return o;
  };
  // Throughout the passes this is the model's capture for the values now in c.params; both are
  // updated together when a trial succeeds.
  CalibCapture current = defaults;
  for (int pass = 0; pass < 4; ++pass) {
    bool moved = false;
    for (size_t i = 0; i < params.size(); ++i) {
      const auto& [name, seqs] = params[i];
      // A parameter that already agrees costs no simulator run.
      if (matchesAll(board, current, seqs)) continue;
      const auto& info = infoOf(name);
      bool found = false;
      // Going outwards, the nearest fitting value wins, and the higher one is tried first at equal
      // distance. From a default of 8 the order is 8, 9, 7, 10, 6 and so on.
      for (long long d = 0; d <= kSearch && !found; ++d)
        for (long long v : {info.def + d, info.def - d}) {
          // The value in force is skipped because its capture has just failed to match. The
          // default is therefore retried only in a later pass, after the parameter has moved away
          // from it.
          if (v < info.lo || v > info.hi || v == c.params[i].second || (d == 0 && v != info.def)) continue;
          // withOverrides refuses a history size that is not a power of 2, so such a trial would
          // end the calibration with an exception. For 96, 96 & 95 is 64, not zero, and it is
          // passed over.
          if (name == "kHistoryEntries" && (v & (v - 1))) continue;
          CalibCapture trial = run(set(c.params, i, v));
          // Only this parameter's own sequences decide. A value that upsets another parameter's
          // sequences is still accepted, and the next pass fits that other parameter again.
          if (matchesAll(board, trial, seqs)) {
            c.params[i].second = v;
            current = std::move(trial);
            found = moved = true;
            break;
          }
        }
    }
    // A pass without a change would repeat itself exactly, so further passes are pointless. The
    // limit of four ends a fit in which two parameters keep undoing each other.
    if (!moved) break;
  }
  std::map<std::string, bool> failed;
  // Failure is judged after the last pass, not when a search comes up empty, since a later change
  // to another parameter may have brought the sequences into line.
  for (const auto& [name, seqs] : params) {
    if (matchesAll(board, current, seqs)) continue;
    const auto& info = infoOf(name);
    failed[name] = true;
    std::string figures;
    for (const std::string& s : seqs)
      figures += fmt::format("{}{} {:.2f}", figures.empty() ? "" : ", ", s, named(board, s).per);
    // The range reported is the one really searched: 24 either side of the default, cut to the
    // parameter's own limits.
    c.errors.push_back(fmt::format("model error: no value of {} from {} to {} makes the model give the board's {}",
                                   name, std::max(info.lo, info.def - kSearch), std::min(info.hi, info.def + kSearch),
                                   figures));
  }
  // A parameter with no value that fits keeps its default.
  for (auto& [name, v] : c.params)
    if (failed.count(name)) v = infoOf(name).def;

  // Failed parameters have just gone back to their defaults, so `current` may no longer describe
  // c.params, and the image is run once more.
  const CalibCapture fitted = run(c.params);
  for (const SequenceInfo& s : calibSequences()) {
    CalibRow r{s.name, s.parameter, s.what, named(board, s.name).per, named(defaults, s.name).per,
               named(fitted, s.name).per, ""};
    const bool ok = samePer(r.board, r.fitted);
    if (r.parameter.empty()) {
      r.verdict = ok ? "checks: matches" : "checks: model error";
      if (!ok)
        c.errors.push_back(fmt::format("model error: {} ({}) is {:.2f} cycles on the board, {:.2f} in the model, and "
                                       "no parameter moves it",
                                       s.name, s.what, r.board, r.fitted));
    } else if (failed.count(r.parameter) || !ok) {
      // A failed parameter marks all its rows, even one whose figure happens to match. A row can
      // also be off although its own parameter was fitted, because resetting a failed one may
      // shift it.
      r.verdict = "model error";
      // The failed parameter already has its message from the loop above; only a row that went
      // wrong afterwards needs one of its own.
      if (!failed.count(r.parameter))
        c.errors.push_back(fmt::format("model error: {} is {:.2f} on the board, {:.2f} in the model after the fit",
                                       s.name, r.board, r.fitted));
    } else {
      // Reading the value back through withOverrides also passes the fitted set through the same
      // checks a parameters file gets.
      long long v = rm46::timing::r4f::paramValue(rm46::timing::r4f::withOverrides(c.params), r.parameter);
      r.verdict = v == infoOf(r.parameter).def ? "matches" : fmt::format("fitted: {} {}", r.parameter, v);
    }
    c.rows.push_back(std::move(r));
  }
  return c;
}

// `diff` is the board minus the model at its defaults, not minus the fitted model: 9.00 on the
// board against 8.00 gives +1.00 even when the fit removed the difference. The errors follow the
// rows, one to a line.
std::string calibrationTable(const Calibration& c) {
  std::string out = fmt::format("{:<20} {:>8} {:>8} {:>7} {:>8}  {:<26} {}\n", "sequence", "board", "model", "diff",
                                "fitted", "parameter", "result");
  for (const CalibRow& r : c.rows)
    out += fmt::format("{:<20} {:>8.2f} {:>8.2f} {:>+7.2f} {:>8.2f}  {:<26} {}\n", r.sequence, r.board, r.model,
                       r.board - r.model, r.fitted, r.parameter.empty() ? "-" : r.parameter, r.verdict);
  for (const std::string& e : c.errors) out += e + "\n";
  return out;
}

std::string paramsJson(const Overrides& o) {
  // Starting from an explicit object makes an empty set print as {} and not as null. The ordered
  // type keeps the overrides in the order given.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [name, v] : o) {
    // The first value of a repeated name is kept.
    if (j.contains(name)) continue;
    j[name] = v;
  }
  return j.dump(2) + "\n";
}

}  // namespace rm46bench
