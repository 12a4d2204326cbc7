// Figures of the Cortex-R4F timing model on the benchmark images, printed, not checked:
// - the cycle count of each report line of each pass of rm46_bench.elf under the model;
// - for the table-driven routines, the critical-path bound of their instruction sequence (the
//   longest dependency chain from the argument to the result, same latencies, no issue limits)
//   beside the cycles the call took inside its bracket;
// - rm46_bench_flash.elf (timed code in flash) against the RAM image;
// - emulated instructions per second with the model on (and with the simple model), every poll of
//   the serial port emulated so that the run is long enough to time.
// Run by hand: build/bench/timing/timing_bench (about a minute)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "board/simulator.hpp"
#include "timing/r4f/r4f_model.hpp"

namespace {

using rm46::sim::Options;
using rm46::sim::Simulator;
using rm46::timing::r4f::CriticalPath;
using rm46::timing::r4f::R4fModel;

constexpr const char* kLines[] = {"Cycle count overhead", "sinf", "cosf", "arm_sin_f32", "arm_cos_f32",
                                  "arm_sin_cos_f32"};
constexpr unsigned kLinesPerPass = 6;

std::string image(const char* file) { return std::string(RM46_FIRMWARE_DIR) + "/" + file; }

struct Run {
  std::vector<uint32_t> counts;  // bracket cycles, in order
  std::vector<CriticalPath> paths;
  uint64_t instructions = 0;
  double seconds = 0;
  std::string status;
  R4fModel::Stats stats;
};

Run runImage(const std::string& path, const std::string& timing, bool timeSkip, bool paths) {
  Options o;
  o.timing = timing;
  o.timeSkip = timeSkip;
  Simulator s(path, o);
  auto* r4f = dynamic_cast<R4fModel*>(&s.timing());
  if (paths && r4f) {
    const char* fns[] = {"arm_sin_f32", "arm_cos_f32", "arm_sin_cos_f32"};
    for (const char* fn : fns) {
      auto addr = s.symbol(fn);
      if (!addr) throw std::runtime_error(path + " has no symbol " + fn);
      r4f->trackCriticalPath(*addr, fn == std::string("arm_sin_cos_f32") ? R4fModel::Result::Stores
                                                                          : R4fModel::Result::S0);
    }
  }
  auto t0 = std::chrono::steady_clock::now();
  auto result = s.run();
  auto t1 = std::chrono::steady_clock::now();
  Run r;
  for (const auto& b : s.brackets()) r.counts.push_back(b.cycles);
  if (r4f) {
    r.paths = r4f->criticalPaths();
    r.stats = r4f->stats();
  }
  r.instructions = s.instructions();
  r.seconds = std::chrono::duration<double>(t1 - t0).count();
  r.status = result.message;
  return r;
}

// Critical path of the k-th tracked call of fn (the calls come in bracket order).
const CriticalPath* pathOf(const Run& r, uint32_t entry, unsigned k) {
  for (const CriticalPath& p : r.paths)
    if (p.entry == entry && k-- == 0) return &p;
  return nullptr;
}

void printFigures() {
  Options probeOptions;
  Simulator probe(image("rm46_bench.elf"), probeOptions);  // for the symbol addresses
  Run ram = runImage(image("rm46_bench.elf"), "r4f", true, true);
  Run flash = runImage(image("rm46_bench_flash.elf"), "r4f", true, false);
  const unsigned passes = static_cast<unsigned>(ram.counts.size() / kLinesPerPass);

  std::printf("rm46_bench.elf under the r4f model (%s)\n", ram.status.c_str());
  std::printf("  %-22s", "line");
  for (unsigned p = 0; p < passes; ++p) std::printf("  pass %u", p + 1);
  std::printf("   | pass %u: call alone  critical path  instructions\n", passes);
  for (unsigned l = 0; l < kLinesPerPass; ++l) {
    std::printf("  %-22s", kLines[l]);
    for (unsigned p = 0; p < passes; ++p) std::printf("  %6u", ram.counts[p * kLinesPerPass + l]);
    auto entry = probe.symbol(kLines[l]);
    const CriticalPath* cp = entry ? pathOf(ram, *entry, passes - 1) : nullptr;
    if (cp && l >= 3)
      std::printf("   | %17llu  %13llu  %12llu", static_cast<unsigned long long>(cp->cycles),
                  static_cast<unsigned long long>(cp->bound), static_cast<unsigned long long>(cp->instructions));
    std::printf("\n");
  }
  std::printf("  (call alone: first instruction to return, without the two counter reads around it)\n");
  std::printf("  model: %llu instructions, %llu decoded, %llu dual-issued, %llu mispredicted or unpredicted,"
              " %llu failed IT slots recovered\n",
              static_cast<unsigned long long>(ram.stats.instructions),
              static_cast<unsigned long long>(ram.stats.decodes),
              static_cast<unsigned long long>(ram.stats.dualIssued),
              static_cast<unsigned long long>(ram.stats.mispredicts),
              static_cast<unsigned long long>(ram.stats.skippedInIt));

  std::printf("\nrm46_bench_flash.elf (timed code in flash) against rm46_bench.elf, pass %u (%s)\n", passes,
              flash.status.c_str());
  std::printf("  %-22s  %6s  %6s  %6s\n", "line", "flash", "RAM", "ratio");
  for (unsigned l = 0; l < kLinesPerPass && flash.counts.size() == ram.counts.size(); ++l) {
    unsigned i = (passes - 1) * kLinesPerPass + l;
    std::printf("  %-22s  %6u  %6u  %6.2f\n", kLines[l], flash.counts[i], ram.counts[i],
                ram.counts[i] ? double(flash.counts[i]) / ram.counts[i] : 0.0);
  }
  std::printf("\n");
}

// Whole runs of the RAM image with every serial poll emulated, so that there are tens of millions
// of instructions to time; the best of three runs per model.
void printSpeed() {
  struct Speed {
    const char* timing;
    double seconds = 1e9;
    uint64_t instructions = 0;
  } speeds[] = {{"r4f"}, {"simple"}};
  for (Speed& sp : speeds)
    for (int k = 0; k < 3; ++k) {
      Run r = runImage(image("rm46_bench.elf"), sp.timing, false, false);
      sp.seconds = std::min(sp.seconds, r.seconds);
      sp.instructions = r.instructions;
    }
  std::printf("emulated instructions per second, rm46_bench.elf with every serial poll emulated (best of 3)\n");
  for (const Speed& sp : speeds)
    std::printf("  %-7s %11llu instructions in %6.3f s: %6.2f million per second, %6.1f ns each\n", sp.timing,
                static_cast<unsigned long long>(sp.instructions), sp.seconds, sp.instructions / sp.seconds / 1e6,
                sp.seconds / sp.instructions * 1e9);
  double model = speeds[0].seconds / speeds[0].instructions - speeds[1].seconds / speeds[1].instructions;
  std::printf("  the r4f model's own share: about %.1f ns per instruction (%.1f million per second alone)\n",
              model * 1e9, model > 0 ? 1e-6 / model : 0.0);
}

}  // namespace

int main() {
  try {
    printFigures();
    printSpeed();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "timing_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
