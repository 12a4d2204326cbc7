// Emulation speed: emulated instructions per second with a timing model on, for tight loops and
// for the firmware image. Printed, not asserted. The host's speed can vary by a factor of three
// over minutes: compare two builds run by turns, best of several repetitions each
// (--benchmark_repetitions=5).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "board/simulator.hpp"

namespace {

using namespace rm46::sim;

void runImage(benchmark::State& state, const std::string& path, const char* model) {
  if (!std::filesystem::exists(path)) {
    state.SkipWithError(("no image " + path).c_str());
    return;
  }
  uint64_t instructions = 0, cycles = 0;
  for (auto _ : state) {
    // Loading (ELF, emulator set-up) is not part of the rate: only run() is timed.
    state.PauseTiming();
    Options o;
    o.timing = model;
    o.onWarning = [](std::string_view) {};
    auto s = std::make_unique<Simulator>(path, o);
    state.ResumeTiming();
    RunResult r = s->run();
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
    if (r.reason != StopReason::Exit) {
      state.SkipWithError(r.message.c_str());
      return;
    }
    instructions += r.instructions;
    cycles += r.cycles;
  }
  state.counters["instr/s"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
  state.counters["instructions"] = double(instructions) / double(state.iterations());
  state.counters["cycles"] = double(cycles) / double(state.iterations());
}

const std::string kPrograms = RM46_BENCH_PROGRAMS;
const std::string kFirmware = RM46_FIRMWARE_IMAGE;

}  // namespace

BENCHMARK_CAPTURE(runImage, alu_loop_simple, kPrograms + "/loop_alu.elf", "simple")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runImage, alu_loop_r4f, kPrograms + "/loop_alu.elf", "r4f")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runImage, mixed_loop_simple, kPrograms + "/loop_mixed.elf", "simple")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runImage, mixed_loop_r4f, kPrograms + "/loop_mixed.elf", "r4f")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runImage, firmware_simple, kFirmware, "simple")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(runImage, firmware_r4f, kFirmware, "r4f")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
