// The run summary (stderr) and the JSON report (--report).
#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include "board/simulator.hpp"
#include "timing/r4f/params.hpp"

namespace rm46::sim {

namespace {
// JSON has no hexadecimal numbers, so addresses go into the report as strings, padded to eight
// digits: 0x8 becomes "0x00000008".
std::string hex(uint32_t v) { return fmt::format("0x{:08x}", v); }
// Three decimals resolve 1 kHz: 16500000 Hz prints as "16.500 MHz".
std::string mhz(double hz) { return fmt::format("{:.3f} MHz", hz / 1e6); }
// The engine as loaded (its own version, which a stale run path would betray) and as linked.
std::string engine() {
  // uc_version fills major and minor through the pointers; the patch number has to be cut from
  // bits 8 to 15 of the packed value it returns.
  unsigned major = 0, minor = 0;
  unsigned v = uc_version(&major, &minor);
  return fmt::format("Unicorn {}.{}.{} ({})", major, minor, (v >> 8) & 0xff, RM46SIM_ENGINE);
}
// The model's name, and the parameters it was given when there are any.
std::string modelLine(std::string_view name, const timing::ParamOverrides& p) {
  if (p.empty()) return std::string(name);
  return fmt::format("{} (parameters {})", name, timing::r4f::describe(p));
}
}  // namespace

// Collects the simulator's state through its accessors into one object. Brackets come from
// bracketsSoFar(), as in summary(), so the two agree when asked at the same point of a run.
nlohmann::json Simulator::report() const {
  nlohmann::json j;
  j["image"] = imageName();
  j["timing_model"] = std::string(timing().name());
  if (!options().timingParams.empty()) {  // only when given: a run without them reports as before
    nlohmann::json p = nlohmann::json::object();
    for (const auto& [name, value] : options().timingParams) p[name] = value;
    j["timing_params"] = p;
  }
  const RunResult& r = result();
  j["stop"] = {{"reason", std::string(stopReasonName(r.reason))},
               {"exit_status", r.exitStatus},
               {"message", r.message},
               {"pc", hex(r.pc)},
               {"symbol", r.symbol}};
  j["cycles"] = cycles();
  j["instructions"] = instructions();
  j["skipped_cycles"] = skippedCycles();
  j["simulated_seconds"] = simulatedSeconds();
  j["exceptions_taken"] = exceptionsTaken();
  Clocks c = clocks();
  j["clocks"] = {{"osc_hz", c.oscHz}, {"gclk_hz", c.gclkHz}, {"hclk_hz", c.hclkHz}, {"vclk_hz", c.vclkHz}};
  nlohmann::json ser;
  ser["bytes"] = serialBytes().size();
  ser["text"] = serialText();
  if (auto ls = lineSettings()) {
    // nlohmann::json stores a char as a number, so the parity is wrapped in a one-character string
    // to stay a letter.
    ser["settings"] = {{"baud", ls->baud},         {"data_bits", ls->dataBits},
                       {"parity", std::string(1, ls->parity)}, {"stop_bits", ls->stopBits},
                       {"async", ls->async},       {"text", ls->str()}};
  } else {
    // The key is written either way: null tells a reader that there were no line settings, not
    // that the field was forgotten.
    ser["settings"] = nullptr;
  }
  j["serial"] = ser;
  nlohmann::json br = nlohmann::json::array();
  for (const Bracket& b : bracketsSoFar()) {
    nlohmann::json e = {{"first", b.first},           {"second", b.second},
                        {"cycles", b.cycles},         {"first_pc", hex(b.firstPc)},
                        {"second_pc", hex(b.secondPc)}, {"first_symbol", symbolize(b.firstPc)},
                        {"second_symbol", symbolize(b.secondPc)}, {"first_lr", hex(b.firstLr)},
                        {"second_lr", hex(b.secondLr)}, {"flash_touched", b.flashTouched}};
    // The address and the kind of access mean something only when flash was touched; otherwise
    // both keys are left out, so a default 0 cannot pass for a real address.
    if (b.flashTouched) {
      e["first_flash_address"] = hex(b.firstFlashAddr);
      e["first_flash_access"] = b.flashFetch ? "fetch" : "data";
    }
    e["instructions"] = b.instructions;
    // An empty name means no call was made between the readings, which the report gives as null.
    e["function"] = b.function.empty() ? nlohmann::json(nullptr) : nlohmann::json(b.function);
    nlohmann::json calls = nlohmann::json::array();
    for (const BracketCall& c : b.calls)
      calls.push_back({{"site", hex(c.site)}, {"target", hex(c.target)}, {"name", c.name}});
    e["calls"] = std::move(calls);
    e["pass"] = b.pass;
    // Serial lines are numbered from 1, so 0 is free to mean that no line carries the count, and
    // becomes null.
    e["line"] = b.line ? nlohmann::json{{"number", b.line}, {"text", b.lineText}} : nlohmann::json(nullptr);
    br.push_back(std::move(e));
  }
  j["brackets"] = br;
  j["warnings"] = warnings();
  j["engine"] = engine();
  return j;
}

// The verbose flag affects only the bracket table; the other lines are the same with and without
// it.
std::string Simulator::summary(bool verbose) const {
  const RunResult& r = result();
  std::string out;
  out += fmt::format("rm46sim: {} (exit status {}): {}\n", stopReasonName(r.reason), r.exitStatus, r.message);
  out += fmt::format("  cycles {} ({} skipped while polling), instructions {}, simulated time {:.6f} s, timing model {}\n",
                     cycles(), skippedCycles(), instructions(), simulatedSeconds(), modelLine(timing().name(), options().timingParams));
  Clocks c = clocks();
  out += fmt::format("  clocks: OSCIN {}, GCLK {}, HCLK {}, VCLK {}\n", mhz(c.oscHz), mhz(c.gclkHz), mhz(c.hclkHz),
                     mhz(c.vclkHz));
  auto ls = lineSettings();
  out += fmt::format("  serial: {} bytes, {}\n", serialBytes().size(), ls ? ls->str() : std::string("transmitter never used"));
  // During a run: the brackets so far, and the one being timed.
  const std::vector<Bracket> named = bracketsSoFar();
  const std::optional<BracketRecorder::Open> open = openBracket();
  // An open bracket is reason enough for the table: a run looked at inside its first bracket has
  // no complete one yet, but still shows what is being timed.
  if (!named.empty() || open) out += bracketTable(named, symbolTable(), verbose, open);
  // Only the number is given here; report() carries the warnings themselves.
  if (!warnings().empty()) out += fmt::format("  warnings: {}\n", warnings().size());
  out += fmt::format("  engine: {}\n", engine());
  return out;
}

}  // namespace rm46::sim
