// The stub over the fake target, for scripted debugger sessions: a program at 0 that adds to r0,
// stores it to RAM, and ends with r0 as its exit status (or, with "spin" as the second argument,
// spins there for ever); registers and RAM hold values a session can recognise.
// Usage: rm46sim_gdb_fake_server PORT [spin]. Exits with the program's status, or 9 when the
// debugger killed it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "fake_target.hpp"
#include "gdb/server.hpp"

using namespace rm46::gdb;

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  test::FakeTarget t;
  // 0x00: four adds, 0x10: str r0,[r1], 0x14: add, 0x18: bkpt (the end) or b .
  const bool spin = argc > 2 && std::strcmp(argv[2], "spin") == 0;
  t.load(0, {test::kAdd, test::kAdd, test::kAdd, test::kAdd, test::kStr, test::kAdd,
             spin ? test::kSpin : test::kBkpt});
  t.r[1] = test::kRamBase + 0x10;
  for (unsigned i = 2; i <= 12; ++i) t.r[i] = 0x1000 * i;
  t.r[13] = test::kRamBase + 0xFFF0;
  t.d[0] = 0xC0000000'3FC00000ull;  // s0 = 1.5f, s1 = -2.0f
  t.d[1] = 0x400A0000'00000000ull;  // 3.25
  t.fpscr = 0x03000000;             // DN and FZ
  t.load(test::kRamBase, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
  try {
    ServerOptions options;
    options.port = static_cast<uint16_t>(port);
    Server server(t, options);
    const Session s = server.serve();
    switch (s.end) {
      case SessionEnd::Killed:
        std::fprintf(stderr, "fake target: killed\n");
        return 9;
      case SessionEnd::Exited:
        std::fprintf(stderr, "fake target: exited with %d\n", s.exitStatus);
        return s.exitStatus;
      case SessionEnd::Detached:
      case SessionEnd::Disconnected: {
        // The run goes on as without a debugger; a spinning program is stopped after a second.
        std::atomic<bool> late{false};
        std::thread watchdog([&late] {
          std::this_thread::sleep_for(std::chrono::seconds(1));
          late = true;
        });
        const Stop end = t.resume(late);
        watchdog.join();
        if (end.kind != StopKind::Exited) {
          std::fprintf(stderr, "fake target: still running a second after the debugger left\n");
          return 8;
        }
        std::fprintf(stderr, "fake target: ran on without the debugger to its end\n");
        return end.exitStatus;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake target: %s\n", e.what());
    return 2;
  }
  return 2;
}
