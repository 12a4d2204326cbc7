// The board under a debugger, in process: stops, steps and the debugger's reads leave every count
// and byte of the run as it is without them; a watched store stops before it happens; an exception
// entry and a kill end where they should.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "board/debugger.hpp"
#include "board/simulator.hpp"
#include "memory_map.hpp"

namespace {

using namespace rm46;
using namespace rm46::sim;
using Kind = DebugStop::Kind;

const std::string kImage = std::string(RM46_FIRMWARE_DIR) + "/rm46_bench.elf";

Options quiet(const char* model) {
  Options o;
  o.timing = model;
  o.onWarning = [](std::string_view) {};
  return o;
}

struct Outcome {
  uint64_t cycles, instructions, skipped;
  std::vector<uint8_t> serial;
  std::vector<uint64_t> brackets;
  int status;
};

Outcome outcomeOf(Simulator& s) {
  Outcome o{s.cycles(), s.instructions(), s.skippedCycles(), s.serialBytes(), {}, s.result().exitStatus};
  for (const Bracket& b : s.brackets()) o.brackets.push_back(b.cycles);
  return o;
}

void expectSame(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.skipped, b.skipped);
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.brackets, b.brackets);
  EXPECT_EQ(a.status, b.status);
}

// The registers whose CPU reads count as polls, catch up time-driven state or are computed: SCI/LIN
// and SCI FLR, CSVSTAT, GLBSTAT, ESM SR3, VIM IRQVECREG.
constexpr uint32_t kReadsWithEffects[] = {0xFFF7E41Cu, 0xFFF7E51Cu, 0xFFFFFF54u, 0xFFFFFFECu, 0xFFFFF520u, 0xFFFFFE70u};

class UnderDebugger : public ::testing::TestWithParam<const char*> {};

// Breakpoints on every counter reading and every byte sent (the transmitter's poll loop runs
// between them), three steps at each, and at each stop a read of every peripheral frame: the
// debugger's reads go around the bus, so the poll detection and time skip see nothing of them.
TEST_P(UnderDebugger, StopsStepsAndReadsChangeNoCount) {
  Simulator plain(kImage, quiet(GetParam()));
  plain.run();
  const Outcome want = outcomeOf(plain);

  Simulator s(kImage, quiet(GetParam()));
  Debugger d(s);
  for (const char* name : {"get_pmu_cycle_count", "sciSendByte", "arm_sin_f32"}) d.setBreakpoint(*s.symbol(name));
  const std::atomic<bool> never{false};
  unsigned stops = 0;
  std::vector<uint8_t> frames(0x100);  // SCI/LIN's frame
  for (DebugStop st = d.resume(never); st.kind != Kind::Ended; st = d.resume(never)) {
    ASSERT_EQ(st.kind, Kind::Breakpoint);
    ++stops;
    for (uint32_t at : kReadsWithEffects) EXPECT_EQ(d.read(at, frames.data(), 4), 4u) << std::hex << at;
    // SCI/LIN: GCR0 (0x00) to MBRSR (0x7C) are registers, 0x80 is the first reserved word.
    EXPECT_EQ(d.read(0xFFF7E400u, frames.data(), frames.size()), 0x80u);
    for (int i = 0; i < 3 && st.kind != Kind::Ended; ++i) st = d.step();
    if (st.kind == Kind::Ended) break;
  }
  EXPECT_GT(stops, 800u);  // one per byte of the output at least
  expectSame(outcomeOf(s), want);
}

// A write watch on where arm_sin_cos_f32 stores the sine: the stop comes with the store not yet
// done and pc at it; one step does it. The run goes on to the normal run's end.
TEST_P(UnderDebugger, WatchedStoreStopsBeforeIt) {
  Simulator plain(kImage, quiet(GetParam()));
  plain.run();

  Simulator s(kImage, quiet(GetParam()));
  Debugger d(s);
  d.setBreakpoint(*s.symbol("arm_sin_cos_f32"));
  const std::atomic<bool> never{false};
  ASSERT_EQ(d.resume(never).kind, Kind::Breakpoint);
  ASSERT_TRUE(d.clearBreakpoint(*s.symbol("arm_sin_cos_f32")));
  const uint32_t sinAt = d.reg(0);  // pSinVal
  ASSERT_TRUE(d.addWatch(WatchKind::Write, sinAt, 4));
  uint32_t before = 0;
  ASSERT_EQ(d.read(sinAt, reinterpret_cast<uint8_t*>(&before), 4), 4u);

  const DebugStop hit = d.resume(never);
  ASSERT_EQ(hit.kind, Kind::Watchpoint);
  EXPECT_EQ(hit.watchAddress, sinAt);
  EXPECT_EQ(d.reg(15), hit.pc);
  uint32_t now = 0;
  d.read(sinAt, reinterpret_cast<uint8_t*>(&now), 4);
  EXPECT_EQ(now, before);
  // The same stop again while the watch is set: the store is still to come.
  EXPECT_EQ(d.step().kind, Kind::Watchpoint);
  EXPECT_EQ(d.reg(15), hit.pc);

  ASSERT_TRUE(d.removeWatch(WatchKind::Write, sinAt, 4));
  EXPECT_EQ(d.step().kind, Kind::Step);
  float sine = 0;
  d.read(sinAt, reinterpret_cast<uint8_t*>(&sine), 4);
  const double degrees = 70.731636;  // the angle the image prints for its degree test
  EXPECT_NEAR(sine, std::sin(degrees * M_PI / 180), 1e-4);
  d.runToEnd();
  expectSame(outcomeOf(s), outcomeOf(plain));
}

INSTANTIATE_TEST_SUITE_P(Models, UnderDebugger, ::testing::Values("r4f", "simple"));

// Each kind of watch on the sine's word: the first access it matches is the store in
// arm_sin_cos_f32 (write, access) or the load in timing_tests that passes it to snprintf (read); the
// run undone there and done again ends as the normal run.
struct WatchCase {
  WatchKind kind;
  const char* firstIn;
};
class WatchKinds : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchKinds, FirstMatchingAccessAndTheRunUnchanged) {
  Simulator plain(kImage, quiet("r4f"));
  plain.run();

  Simulator s(kImage, quiet("r4f"));
  Debugger d(s);
  d.setBreakpoint(*s.symbol("arm_sin_cos_f32"));
  const std::atomic<bool> never{false};
  ASSERT_EQ(d.resume(never).kind, Kind::Breakpoint);
  d.clearBreakpoint(*s.symbol("arm_sin_cos_f32"));
  const uint32_t sinAt = d.reg(0);
  ASSERT_TRUE(d.addWatch(GetParam().kind, sinAt, 4));
  const DebugStop hit = d.resume(never);
  ASSERT_EQ(hit.kind, Kind::Watchpoint);
  EXPECT_EQ(hit.watchKind, GetParam().kind);
  const Symbol* in = s.symbolAt(hit.pc);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->name, GetParam().firstIn);
  ASSERT_TRUE(d.removeWatch(GetParam().kind, sinAt, 4));
  d.runToEnd();
  expectSame(outcomeOf(s), outcomeOf(plain));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WatchKinds,
                         ::testing::Values(WatchCase{WatchKind::Write, "arm_sin_cos_f32"},
                                           WatchCase{WatchKind::Read, "timing_tests"},
                                           WatchCase{WatchKind::Access, "arm_sin_cos_f32"}));

TEST(Debugger, UndefinedInstructionStopsAtItsVector) {
  Simulator s(kImage, quiet("r4f"));
  Debugger d(s);
  const uint32_t at = kRamBase + kRamSize - 16;
  const uint8_t udf[4] = {0xF0, 0x00, 0xF0, 0xE7};  // UDF #0, ARM
  ASSERT_EQ(d.write(at, udf, 4), 4u);
  d.setReg(15, at);
  const DebugStop st = d.step();
  EXPECT_EQ(st.kind, Kind::Exception);
  EXPECT_EQ(st.exception, ExceptionKind::Undefined);
  EXPECT_EQ(d.reg(15), 0x04u);
  EXPECT_EQ(d.reg(14), at + 4);
  EXPECT_NE(st.message.find("0x0802fff0"), std::string::npos) << st.message;
}

TEST(Debugger, KillEndsTheRunWithItsOwnStatus) {
  Simulator s(kImage, quiet("r4f"));
  Debugger d(s);
  d.setBreakpoint(*s.symbol("main"));
  const std::atomic<bool> never{false};
  ASSERT_EQ(d.resume(never).kind, Kind::Breakpoint);
  const RunResult r = d.kill();
  EXPECT_EQ(r.reason, StopReason::Killed);
  EXPECT_EQ(r.exitStatus, kExitKilled);
  EXPECT_TRUE(d.ended());
  EXPECT_EQ(d.step().kind, Kind::Ended);
}

TEST(Debugger, ReadsStopAtWhatIsNotThere) {
  Simulator s(kImage, quiet("r4f"));
  Debugger d(s);
  uint8_t buf[16];
  // The last 8 bytes of RAM, then nothing: a short read.
  EXPECT_EQ(d.read(kRamBase + kRamSize - 8, buf, sizeof buf), 8u);
  EXPECT_EQ(d.read(0x20000000u, buf, sizeof buf), 0u);
  EXPECT_FALSE(d.addWatch(WatchKind::Read, kFlashBase, 4));  // RAM only
  EXPECT_FALSE(d.addWatch(WatchKind::Write, kRamBase + kRamSize - 2, 4));
}

}  // namespace
