// The benchmark image with and without the GDB stub: as `rm46sim --no-time-skip` and as
// `rm46sim --no-time-skip --gdb 0` with no debugger attaching (the stub's code hook and stop flag
// checked before every instruction, a thread watching the socket). Rounds by turns, best and
// median printed, and the speed under the stub as a share of the speed without.
// Usage: rm46sim_gdb_speed [ROUNDS]  (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "board/simulator.hpp"
#include "gdb/board_target.hpp"
#include "gdb/server.hpp"
#include "rounds.hpp"

namespace {

using namespace rm46;
using Clock = std::chrono::steady_clock;

sim::Options options(const char* model) {
  sim::Options o;
  o.timing = model;
  o.timeSkip = false;  // every poll emulated: a run long enough to time
  o.onWarning = [](std::string_view) {};
  return o;
}

double plain(const std::string& image, const char* model, uint64_t& instructions) {
  auto t0 = Clock::now();
  sim::Simulator s(image, options(model));
  sim::RunResult r = s.run();
  double t = std::chrono::duration<double>(Clock::now() - t0).count();
  if (r.reason != sim::StopReason::Exit) throw std::runtime_error(image + ": " + r.message);
  instructions = r.instructions;
  return t;
}

double underStub(const std::string& image, const char* model, uint64_t& instructions) {
  auto t0 = Clock::now();
  gdb::BoardTarget target([&] { return std::make_unique<sim::Simulator>(image, options(model)); });
  gdb::ServerOptions so;
  so.log = [](std::string_view) {};
  gdb::Server server(target, std::move(so));
  gdb::Session session = server.serve(false);
  double t = std::chrono::duration<double>(Clock::now() - t0).count();
  const sim::RunResult& r = target.simulator().result();
  if (session.end != gdb::SessionEnd::Exited || r.reason != sim::StopReason::Exit)
    throw std::runtime_error(image + " under the stub: " + r.message);
  instructions = r.instructions;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: %s [ROUNDS >= 1]\n", argv[0]);
    return 2;
  }
  const std::string image = RM46_FIRMWARE_IMAGE;
  try {
    fmt::print("{}, --no-time-skip, {} rounds\n", image, rounds);
    fmt::print("{:<8} {:<14} {:>12} {:>9} {:>9} {:>10}\n", "model", "case", "instructions", "best s", "median s",
               "M instr/s");
    for (const char* model : {"r4f", "simple"}) {
      std::vector<double> a, b;
      uint64_t na = 0, nb = 0;
      for (int r = 0; r < rounds; ++r) {
        a.push_back(plain(image, model, na));
        b.push_back(underStub(image, model, nb));
      }
      if (na != nb) throw std::runtime_error(fmt::format("{} instructions without the stub, {} under it", na, nb));
      const double ba = *std::min_element(a.begin(), a.end()), bb = *std::min_element(b.begin(), b.end());
      fmt::print("{:<8} {:<14} {:>12} {:>9.3f} {:>9.3f} {:>10.1f}\n", model, "without --gdb", na, ba, median(a),
                 double(na) / ba / 1e6);
      fmt::print("{:<8} {:<14} {:>12} {:>9.3f} {:>9.3f} {:>10.1f}\n", model, "--gdb 0", nb, bb, median(b),
                 double(nb) / bb / 1e6);
      fmt::print("{:<8} speed under the stub: {:.1f}% of without (best), {:.1f}% (median)\n", model, 100 * ba / bb,
                 100 * median(a) / median(b));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rm46sim_gdb_speed: %s\n", e.what());
    return 1;
  }
  return 0;
}
