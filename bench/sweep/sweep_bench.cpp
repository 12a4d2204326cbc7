// sweep_bench [--threads N] [--image ELF] [--no-replay] [--engine] [ROUTINE:LOG2_STEP ...]
// Sweeps each routine over all 2^32 bit patterns in steps of 2^LOG2_STEP (cold calls, r4f), and
// prints the rate (calls per second, per thread), the wall time a full 2^32 sweep would take on as
// many threads at that rate, and the distribution: min/mean/max cycles, the first slowest and
// fastest arguments, the histogram's percentiles and its largest values. With LOG2_STEP 0 the
// time is measured, not extrapolated. --no-replay: every call through the model (sim/timing/r4f/replay.hpp),
// for the rate without the replay. --engine: after each sweep the same calls twice more without the
// timing model, once with a code hook at every instruction that does nothing else, once with none
// (the engine's own rate, CallRunner::untimed), and the sweep's rate as a share of each.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "sweep/engine.hpp"

using namespace rm46::sweep;

namespace {

struct Job {
  std::string fn;
  unsigned log2Step;
};

uint64_t percentile(const Stats& s, double p) {
  uint64_t want = uint64_t(p * double(s.count - 1)), seen = 0;
  for (const auto& [cycles, calls] : s.histogram) {
    seen += calls;
    if (seen > want) return cycles;
  }
  return s.max;
}

std::string arg(uint32_t b) { return fmt::format("0x{:08X} ({:g})", b, std::bit_cast<float>(b)); }

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::string image = RM46_BENCH_ELF;
  std::vector<Job> jobs;
  bool replay = true, engine = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--threads" && i + 1 < argc) threads = unsigned(std::stoul(argv[++i]));
    else if (a == "--image" && i + 1 < argc) image = argv[++i];
    else if (a == "--no-replay") replay = false;
    else if (a == "--engine") engine = true;
    else if (auto colon = a.find(':'); colon != std::string::npos)
      jobs.push_back({a.substr(0, colon), unsigned(std::stoul(a.substr(colon + 1)))});
    else {
      fmt::print(stderr, "usage: sweep_bench [--threads N] [--image ELF] [--no-replay] [--engine] [ROUTINE:LOG2_STEP ...]\n");
      return 2;
    }
  }
  if (jobs.empty())
    jobs = {{"arm_sin_f32", 8}, {"arm_cos_f32", 8}, {"arm_sin_cos_f32", 8}, {"sinf", 8}, {"cosf", 8}};
  fmt::print("image {}, {} threads, r4f timing, cold calls, {}\n", image, threads,
             replay ? "the model's clock replayed where calls repeat its inputs" : "every call through the model");
  for (const Job& j : jobs) {
    Config c;
    c.image = image;
    c.replay = replay;
    c.routine = findRoutine(j.fn);
    if (!c.routine || j.log2Step > 31) {
      fmt::print(stderr, "sweep_bench: bad job {}:{}\n", j.fn, j.log2Step);
      return 2;
    }
    Range r;
    r.from = 0;
    r.step = uint32_t(1) << j.log2Step;
    r.count = (uint64_t(1) << 32) >> j.log2Step;
    RunOptions o;
    o.threads = threads;
    auto t0 = std::chrono::steady_clock::now();
    Stats s = runSweep(c, r, o);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double rate = double(s.count) / wall;
    uint64_t sum = 0, distinct = 0;
    std::vector<std::pair<uint64_t, uint64_t>> common;
    for (size_t v = 0; v < s.histogram.size(); ++v)
      if (s.histogram[v]) {
        sum += v * s.histogram[v];
        ++distinct;
        common.push_back({s.histogram[v], v});
      }
    std::sort(common.rbegin(), common.rend());
    fmt::print("\n{}: 2^{} arguments (step 2^{}), {:.1f} s wall, {:.0f} calls/s, {:.0f} calls/s per thread, "
               "{:.1f} instructions per call\n",
               j.fn, 32 - j.log2Step, j.log2Step, wall, rate, rate / threads, double(s.instructions) / double(s.count));
    fmt::print("  all 2^32 arguments on {} threads at this rate: {:.0f} s ({:.1f} min){}\n", threads,
               4294967296.0 / rate, 4294967296.0 / rate / 60, j.log2Step ? " (extrapolated)" : " (measured)");
    fmt::print("  cycles min {} mean {:.2f} max {}; special: {} NaN, {} infinite, {} out of domain\n", s.min,
               double(sum) / double(s.count), s.max, s.nan, s.infinite, s.outOfDomain);
    fmt::print("  slowest:");
    for (size_t i = 0; i < std::min<size_t>(4, s.maxInputs.size()); ++i) fmt::print(" {}", arg(s.maxInputs[i]));
    fmt::print("\n  fastest:");
    for (size_t i = 0; i < std::min<size_t>(4, s.minInputs.size()); ++i) fmt::print(" {}", arg(s.minInputs[i]));
    fmt::print("\n  histogram: {} distinct values; p50 {} p90 {} p99 {} p99.9 {}; most common:", distinct,
               percentile(s, 0.5), percentile(s, 0.9), percentile(s, 0.99), percentile(s, 0.999));
    for (size_t i = 0; i < std::min<size_t>(6, common.size()); ++i)
      fmt::print(" {} ({:.2f}%)", common[i].second, 100.0 * double(common[i].first) / double(s.count));
    fmt::print("\n");
    for (auto [mode, what] : {std::pair{Config::Untimed::EmptyHook, "with a hook at every instruction doing nothing"},
                              std::pair{Config::Untimed::NoHook, "alone (no hook but at the return)"}}) {
      if (!engine) break;
      Config u = c;
      u.untimed = mode;
      auto u0 = std::chrono::steady_clock::now();
      Stats us = runSweep(u, r, o);
      double urate = double(us.count) / std::chrono::duration<double>(std::chrono::steady_clock::now() - u0).count();
      fmt::print("  the engine {}: {:.0f} calls/s ({:.0f} per thread), all 2^32 in {:.1f} min; the sweep runs at {:.2f} of it\n",
                 what, urate, urate / threads, 4294967296.0 / urate / 60, rate / urate);
    }
    std::fflush(stdout);
  }
  return 0;
}
