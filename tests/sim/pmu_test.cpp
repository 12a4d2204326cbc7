// Performance monitor (and the core's identity) through CP15 (ARM and Thumb-2 encodings, conditional forms), counting
// the simple model's cycles: one per instruction with no flash wait states.
#include <gtest/gtest.h>

#include "cpu/pmu.hpp"
#include "util.hpp"

namespace rm46::sim::test {
namespace {

struct Expect {
  unsigned index;
  uint32_t value;
  const char* what;
};

TEST(Pmu, RegistersFollowTheCycleClock) {
  std::vector<std::string> warnings;
  Simulator s(program("pmu"), collecting(warnings));
  RunResult r = s.run();
  ASSERT_EQ(r.reason, StopReason::Exit) << r.message;
  uint32_t base = *s.symbol("results");
  const Expect table[] = {
      {0, 0x41141800u, "PMCR at reset: Arm, Cortex-R4, 3 counters, all off"},
      {1, 11, "ten NOPs between two reads, plus the first read"},
      {2, 10, "divider D: 640 cycles count 10"},
      {3, 16, "written 2^32 - 16, then 32 cycles: wrapped"},
      {4, 0x80000000u, "PMOVSR: the cycle counter overflowed"},
      {5, 0, "PMOVSR after writing 1 to clear"},
      {6, 21, "event counter on event 0x11 counts cycles"},
      {7, 0x11, "PMXEVTYPER reads back"},
      {8, 1, "PMCR.P reset the event counter"},
      {9, 0x41141801u, "PMCR: E set, P and C read 0"},
      {10, 0x77, "a condition-failed MRC leaves its register alone"},
      {11, 1, "a condition-passed MRC reads"},
      {12, 3, "Thumb-2 MRC, two NOPs between"},
      {13, 0x55, "an MRC skipped in an IT block advances the IT state"},
      {14, 0x66, "back from Thumb"},
      {15, 0x411FC143u, "MIDR: Arm Cortex-R4 (part 0xC14) r1p3, not the emulated R5"},
  };
  for (const Expect& e : table) EXPECT_EQ(s.read32(base + 4 * e.index), e.value) << e.what;
}

TEST(Pmu, BracketsPairConsecutiveReadsAndSeeFlash) {
  std::vector<std::string> warnings;
  Simulator s(program("brackets"), collecting(warnings));
  RunResult r = s.run();
  ASSERT_EQ(r.reason, StopReason::Exit) << r.message;
  const auto& b = s.brackets();
  ASSERT_EQ(b.size(), 3u);
  uint32_t ram = *s.symbol("ram_bracket"), flash = *s.symbol("flash_bracket");
  uint32_t reads = *s.symbol("ram_reads_flash"), flashRead = *s.symbol("flash_read");
  // 1: all in RAM, two ADDs between the reads
  EXPECT_EQ(b[0].firstPc, ram);
  EXPECT_EQ(b[0].secondPc, ram + 12);
  EXPECT_FALSE(b[0].flashTouched);
  // Simple model: one cycle per instruction, plus RWAIT (15 from reset) per flash fetch or read.
  EXPECT_EQ(b[0].cycles, 3u);
  EXPECT_EQ(b[1].cycles, 2u * (1 + 15));
  EXPECT_EQ(b[2].cycles, 1u + 1 + (1 + 15));
  // 2: in flash: the NOP after the first read is the first flash fetch
  EXPECT_EQ(b[1].firstPc, flash);
  EXPECT_TRUE(b[1].flashTouched);
  EXPECT_TRUE(b[1].flashFetch);
  EXPECT_EQ(b[1].firstFlashAddr, flash + 4);
  // 3: RAM code, one load from flash in between
  EXPECT_EQ(b[2].firstPc, reads + 4);
  EXPECT_EQ(b[2].secondPc, flashRead + 4);
  EXPECT_TRUE(b[2].flashTouched);
  EXPECT_FALSE(b[2].flashFetch);
  EXPECT_EQ(b[2].firstFlashAddr, *s.symbol("flash_constant"));
}

// The program writes each value of its table `written`; systemRegisters() must return them.
TEST(SystemRegisters, AreAsTheProgramLeftThem) {
  std::vector<std::string> warnings;
  Simulator s(program("cp15"), collecting(warnings));
  RunResult r = s.run();
  ASSERT_EQ(r.reason, StopReason::Exit) << r.message;
  const uint32_t table = *s.symbol("written"), results = *s.symbol("results");
  auto written = [&](unsigned i) { return s.read32(table + 4 * i); };
  const SystemRegisters g = s.systemRegisters();
  const struct {
    uint32_t got, want;
    const char* what;
  } fields[] = {
      {g.actlr & written(0), written(0), "ACTLR: RAM ECC bits ORed in"},
      {g.actlr, s.read32(results), "ACTLR as the program read it back"},
      {g.sctlr, s.read32(results + 4), "SCTLR as the program read it"},
      {g.cpacr & 0x00F00000u, written(1), "CPACR: cp10, cp11"},
      {g.fpexc, written(2), "FPEXC"},
      {g.fpscr, written(3), "FPSCR"},
      {g.tpidruro, written(4), "TPIDRURO"},
      {g.pmu.pmcr & 0x3Fu, written(5), "PMCR control bits"},
      {g.pmu.pmcr & ~0x3Fu, pmu::kPmcrId & ~0x3Fu, "PMCR identification"},
      {g.pmu.evtyper[0], written(6), "PMXEVTYPER 0"},
      {g.pmu.evtyper[1], written(7), "PMXEVTYPER 1"},
      {g.pmu.evtyper[2], written(8), "PMXEVTYPER 2"},
      {g.pmu.evcntr[2], written(9), "PMXEVCNTR 2"},
      {g.pmu.selr, written(10), "PMSELR"},
      {g.pmu.intenset, written(11), "PMINTENSET"},
      {g.pmu.userenr, written(12), "PMUSERENR"},
      {g.pmu.cntenset, written(13), "PMCNTENSET"},
      {g.pmu.ovsr, 0, "PMOVSR: nothing overflowed"},
      // the last read itself, two stores and the stop loop's NOP, one cycle each
      {g.pmu.ccntr - s.read32(results + 12), 4, "PMCCNTR at the stop, from the last reading"},
  };
  for (const auto& f : fields) EXPECT_EQ(f.got, f.want) << f.what;
}

// Set from a callback, the counter reads the value at the instruction there and counts on: a
// bracket across the wrap still measures its 32 cycles.
TEST(SystemRegisters, CycleCounterSetFromACallbackWrapsInsideABracket) {
  std::vector<std::string> warnings;
  Simulator s(program("cp15"), collecting(warnings));
  constexpr uint32_t kSet = 0xFFFFFFF0u;  // 2^32 - 16
  s.onEnter("set_counter", [&](Simulator& sim) { sim.setCycleCounter(kSet); });
  RunResult r = s.run();
  ASSERT_EQ(r.reason, StopReason::Exit) << r.message;
  const uint32_t results = *s.symbol("results");
  EXPECT_EQ(s.read32(results + 8), kSet);
  EXPECT_EQ(s.read32(results + 12), 16u) << "31 NOPs and the first read: 32 cycles on from 2^32 - 16";
  ASSERT_EQ(s.brackets().size(), 1u);
  EXPECT_EQ(s.brackets()[0].first, kSet);
  EXPECT_EQ(s.brackets()[0].second, 16u);
  EXPECT_EQ(s.brackets()[0].cycles, 32u);
  EXPECT_EQ(s.systemRegisters().pmu.ovsr, pmu::kCycleBit) << "the wrap sets the overflow flag";
}

}  // namespace
}  // namespace rm46::sim::test
