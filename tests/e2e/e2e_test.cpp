// The firmware image run on the board simulator from reset to the stop loop: its whole serial
// output, the state on entry to main, the brackets of the cycle counter, the stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "board/simulator.hpp"
#include "elf_file.hpp"

namespace rm46::e2e {
namespace {

using image::ElfFile;
using image::hex;

constexpr uint32_t kUserStackBottom = 0x08000000u;
constexpr uint32_t kUserStackTop = 0x08001000u;  // 4 KiB for main and all it calls
constexpr uint32_t kStackPoison = 0x5AC3A55Cu;   // unlike the simulator's RAM poison and zero

std::string imagePath(const char* file) { return std::string(RM46_FIRMWARE_DIR) + "/" + file; }

// What the run looked like on entry to main.
struct AtMain {
  bool reached = false;
  uint32_t cpsr = 0, sp = 0;
  uint64_t cycles = 0;
  std::vector<uint8_t> ramCopy, flashCopy, bss, data;
};

// The system registers on the first entry to timing_tests, after main has started the counter.
struct AtFirstPass {
  bool reached = false;
  uint64_t cycles = 0;
  sim::SystemRegisters regs;
};

struct BoardRun {
  std::unique_ptr<ElfFile> elf;
  std::unique_ptr<sim::Simulator> sim;
  sim::RunResult result;
  AtMain atMain;
  AtFirstPass atFirstPass;
  std::string error;  // set when the run could not be made
};

// One run per image and process; ctest runs each test in its own process.
const BoardRun& runOf(const char* file) {
  static std::map<std::string, BoardRun> runs;
  auto [it, fresh] = runs.try_emplace(file);
  BoardRun& r = it->second;
  if (!fresh) return r;
  try {
    r.elf = std::make_unique<ElfFile>(imagePath(file));
    sim::Options o;
    o.timing = "simple";
    o.onWarning = [](std::string_view w) { std::cerr << "rm46sim: warning: " << w << "\n"; };
    r.sim = std::make_unique<sim::Simulator>(imagePath(file), o);
    const image::Section& rf = r.elf->requireSection(".TI.ramfunc");
    const image::Section& bss = r.elf->requireSection(".bss");
    const image::Section& data = r.elf->requireSection(".data");
    r.sim->onEnter("main", [&r, rf, bss, data](sim::Simulator& s) {
      AtMain& m = r.atMain;
      m.reached = true;
      m.cpsr = s.cpsr();
      m.sp = s.reg(13);
      m.cycles = s.cycles();
      m.ramCopy = s.read(rf.addr, rf.size);
      m.flashCopy = s.read(rf.loadAddr, rf.size);
      m.bss = s.read(bss.addr, bss.size);
      m.data = s.read(data.addr, data.size);
      // Nothing lives below sp yet: poison the User/System stack to find its high-water mark.
      if (m.sp > kUserStackBottom && m.sp <= kUserStackTop) s.fill32(kUserStackBottom, m.sp - kUserStackBottom, kStackPoison);
    });
    r.sim->onEnter("timing_tests", [&r](sim::Simulator& s) {
      if (r.atFirstPass.reached) return;
      r.atFirstPass = {true, s.cycles(), s.systemRegisters()};
    });
    r.result = r.sim->run();
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  return r;
}

#define REQUIRE_RUN(r)                         \
  ASSERT_TRUE((r).error.empty()) << (r).error; \
  ASSERT_TRUE((r).sim)

const BoardRun& product() { return runOf("rm46_bench.elf"); }
const BoardRun& flashResident() { return runOf("rm46_bench_flash.elf"); }

// ---------------------------------------------------------------------------------------------
// Serial output

constexpr const char* kBanner = "\n\rStarting tests\n\r";

// The six report lines of a pass: inputs and results as printed with "%f", the count a number.
const std::vector<std::string> kPassLines = {
    R"(Cycle count overhead = (\d+))",
    R"(sinf\(1\.234500\)=0\.943983, took (\d+) cycles)",
    R"(cosf\(1\.234500\)=0\.329993, took (\d+) cycles)",
    R"(arm_sin_f32\(1\.234500\)=0\.943983, took (\d+) cycles)",
    R"(arm_cos_f32\(1\.234500\)=0\.329993, took (\d+) cycles)",
    R"(arm_sin_cos_f32\(70\.731636\)=0\.943955,0\.329983, took (\d+) cycles)",
};
constexpr unsigned kPasses = 3;

// Parses the output; every mismatch is a test failure. Returns the eighteen counts.
std::vector<uint32_t> parseOutput(const std::string& text) {
  std::vector<uint32_t> counts;
  if (text.compare(0, std::strlen(kBanner), kBanner) != 0) {
    ADD_FAILURE() << "output does not begin with the banner: \"" << text.substr(0, 20) << "\"";
    return counts;
  }
  size_t pos = std::strlen(kBanner);
  for (unsigned i = 0; i < kPasses * kPassLines.size(); ++i) {
    const size_t eol = text.find("\n\r", pos);
    if (eol == std::string::npos) {
      ADD_FAILURE() << "report line " << i << " missing or not ended by \\n\\r; rest: \"" << text.substr(pos) << "\"";
      return counts;
    }
    const std::string line = text.substr(pos, eol - pos);
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(kPassLines[i % kPassLines.size()]))) {
      ADD_FAILURE() << "report line " << i << " is \"" << line << "\", expected /" << kPassLines[i % kPassLines.size()] << "/";
    } else {
      const std::string digits = m[1].str();
      EXPECT_TRUE(digits == "0" || digits[0] != '0') << "leading zero in line " << i << ": " << line;
      const unsigned long long v = std::stoull(digits);
      EXPECT_LE(v, 0xFFFFFFFFull) << line;
      counts.push_back(static_cast<uint32_t>(v));
    }
    EXPECT_LE(line.size() + 2, 79u) << "line " << i << " is longer than a report line can be";
    pos = eol + 2;
  }
  EXPECT_EQ(pos, text.size()) << "sent after the last report line: \"" << text.substr(pos) << "\"";
  return counts;
}

TEST(EndToEnd, OutputIsTheBannerThenThreePassesOfSixLinesAndNothingMore) {
  const BoardRun& r = product();
  REQUIRE_RUN(r);
  const std::vector<uint32_t> counts = parseOutput(r.sim->serialText());
  ASSERT_EQ(counts.size(), kPasses * kPassLines.size());

  // The printed counts are the raw differences of the bracket readings the simulator saw.
  const auto& br = r.sim->brackets();
  ASSERT_EQ(br.size(), counts.size()) << "counter reads do not pair into one bracket per line";
  for (size_t i = 0; i < counts.size(); ++i) {
    EXPECT_EQ(counts[i], br[i].cycles) << "line " << i;
    // Each measured call costs more than the bare pair of readings.
    if (i % kPassLines.size() != 0) {
      EXPECT_GT(counts[i], counts[i - i % kPassLines.size()]) << "line " << i;
    }
  }
  std::string figures;
  for (size_t i = 0; i < kPassLines.size(); ++i) figures += " " + std::to_string(counts[i]);
  std::cout << "counts of pass 1 (overhead, sinf, cosf, arm_sin_f32, arm_cos_f32, arm_sin_cos_f32):" << figures << "\n";
}

TEST(EndToEnd, SerialLineAndClocksAreAsConfigured) {
  const BoardRun& r = product();
  REQUIRE_RUN(r);
  const auto line = r.sim->lineSettings();
  ASSERT_TRUE(line.has_value()) << "the transmitter never ran";
  EXPECT_NEAR(line->baud, 110e6 / (16.0 * 716.0), 0.01);  // VCLK / (16 x (BRS + 1))
  EXPECT_EQ(line->dataBits, 8u);
  EXPECT_EQ(line->parity, 'N');
  EXPECT_EQ(line->stopBits, 2u);
  EXPECT_TRUE(line->async);
  const sim::Clocks c = r.sim->clocks();
  EXPECT_DOUBLE_EQ(c.oscHz, 16e6);
  EXPECT_DOUBLE_EQ(c.gclkHz, 16e6 * 13.75);
  EXPECT_DOUBLE_EQ(c.hclkHz, c.gclkHz);
  EXPECT_DOUBLE_EQ(c.vclkHz, c.hclkHz / 2);
}

// ---------------------------------------------------------------------------------------------
// Start, stop, state

TEST(EndToEnd, RunEndsInTheStopLoopAfterMain) {
  const BoardRun& r = product();
  REQUIRE_RUN(r);
  EXPECT_EQ(r.result.reason, sim::StopReason::Exit) << r.result.message;
  EXPECT_EQ(r.result.exitStatus, 0) << r.result.message;
  const uint32_t loop = r.elf->requireSymbol("C$$EXIT").value;
  EXPECT_TRUE(r.result.pc - loop < 8u) << "stopped at " << hex(r.result.pc) << " (" << r.result.symbol << ")";
}

TEST(EndToEnd, OnEntryToMainRamCodeIsCopiedBssZeroErrnoZeroInSystemMode) {
  const BoardRun& r = product();
  REQUIRE_RUN(r);
  const AtMain& m = r.atMain;
  ASSERT_TRUE(m.reached) << "main was never entered: " << r.result.message;
  EXPECT_EQ(m.ramCopy.size(), r.elf->requireSection(".TI.ramfunc").size);
  EXPECT_TRUE(m.ramCopy == m.flashCopy) << ".TI.ramfunc at its run address differs from its stored copy";
  EXPECT_EQ(m.bss, std::vector<uint8_t>(m.bss.size(), 0)) << ".bss";
  EXPECT_EQ(m.data, std::vector<uint8_t>(4, 0)) << "errno (.data)";
  EXPECT_EQ(m.cpsr & 0x1Fu, 0x1Fu) << "mode, cpsr " << hex(m.cpsr);
  EXPECT_EQ(m.cpsr & 0xC0u, 0xC0u) << "IRQ and FIQ masked, cpsr " << hex(m.cpsr);
  EXPECT_EQ(m.cpsr & 0x20u, 0u) << "ARM state, cpsr " << hex(m.cpsr);
  EXPECT_EQ(m.sp, kUserStackTop);
}

TEST(EndToEnd, OnFirstEntryToTheMeasurementPassOnlyTheCycleCounterRunsAndTheCoreIsSetUp) {
  const BoardRun& r = product();
  REQUIRE_RUN(r);
  ASSERT_TRUE(r.atMain.reached);
  ASSERT_TRUE(r.atFirstPass.reached) << "timing_tests was never entered: " << r.result.message;
  const sim::SystemRegisters& g = r.atFirstPass.regs;

  // The PMU as _pmuInit_, _pmuEnableCountersGlobal_, _pmuResetCounters_ and
  // _pmuStartCounters_(0x80000000) leave it.
  constexpr uint32_t kPmcrE = 1u << 0, kPmcrD = 1u << 3, kPmcrX = 1u << 4, kEventCycles = 0x11;
  EXPECT_EQ(g.pmu.pmcr & (kPmcrE | kPmcrX), kPmcrE | kPmcrX) << "PMCR " << hex(g.pmu.pmcr);
  EXPECT_EQ(g.pmu.pmcr & kPmcrD, 0u) << "PMCR " << hex(g.pmu.pmcr);
  EXPECT_EQ(g.pmu.cntenset, 0x80000000u) << "only the cycle counter enabled";
  EXPECT_EQ(g.pmu.ovsr, 0u) << "overflow flags";
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(g.pmu.evtyper[i], kEventCycles) << "event counter " << i;
  EXPECT_EQ(g.pmu.selr, 2u) << "counters selected in turn 0, 1, 2";
  EXPECT_EQ(g.pmu.userenr, 0u) << "PMUSERENR left at its reset value";
  EXPECT_EQ(g.pmu.intenset, 0u) << "overflow interrupt enables left at their reset value";
  // Reset and started in main: it has counted no more cycles than main has run.
  EXPECT_LE(g.pmu.ccntr, r.atFirstPass.cycles - r.atMain.cycles);

  // The thread pointer, by the ARM TLS layout: an 8-byte control block, aligned as the TLS
  // segment, then the TLS block, which holds errno at the offset its symbol gives.
  const image::Segment* tls = nullptr;
  for (const image::Segment& seg : r.elf->segments())
    if (seg.type == 7 /* PT_TLS */) tls = &seg;
  ASSERT_NE(tls, nullptr) << "no TLS segment";
  const uint32_t align = std::max<uint32_t>(tls->align, 1);
  const uint32_t tcb = (8 + align - 1) / align * align;
  EXPECT_EQ(g.tpidruro + tcb, tls->vaddr) << "TPIDRURO " << hex(g.tpidruro);
  const image::Symbol& err = r.elf->requireSymbol("errno");
  EXPECT_EQ(err.type, 6 /* STT_TLS */);
  EXPECT_TRUE(r.elf->requireSection(".data").contains(g.tpidruro + tcb + err.value))
      << "errno by the thread pointer at " << hex(g.tpidruro + tcb + err.value) << " is not in .data";

  // FPU enabled (cp10, cp11 full access; FPEXC.EN) in its reset mode: round to nearest, no
  // flush-to-zero, no default NaN.
  EXPECT_EQ(g.cpacr & 0x00F00000u, 0x00F00000u) << "CPACR " << hex(g.cpacr);
  EXPECT_NE(g.fpexc & 0x40000000u, 0u) << "FPEXC " << hex(g.fpexc);
  EXPECT_EQ(g.fpscr & 0x03C00000u, 0u) << "FPSCR " << hex(g.fpscr);
  // RAM ECC checking: ACTLR.B1TCMPCEN and B0TCMPCEN.
  EXPECT_EQ(g.actlr & 0x0C000000u, 0x0C000000u) << "ACTLR " << hex(g.actlr);
}

TEST(EndToEnd, NoBracketTouchesFlash) {
  const BoardRun& r = product();
  REQUIRE_RUN(r);
  ASSERT_FALSE(r.sim->brackets().empty());
  for (size_t i = 0; i < r.sim->brackets().size(); ++i) {
    const sim::Bracket& b = r.sim->brackets()[i];
    EXPECT_FALSE(b.flashTouched) << "bracket " << i << " (" << r.sim->symbolize(b.firstPc) << ") "
                                 << (b.flashFetch ? "fetched from " : "read ") << r.sim->symbolize(b.firstFlashAddr);
  }
}

// Every reading is a call of get_pmu_cycle_count from timing_tests, the second one later in it.
TEST(EndToEnd, EveryReadingIsACallOfTheCounterRoutineFromTimingTests) {
  const BoardRun& r = product();
  REQUIRE_RUN(r);
  const sim::Symbol* reader = r.sim->findSymbol("get_pmu_cycle_count");
  const sim::Symbol* pass = r.sim->findSymbol("timing_tests");
  ASSERT_TRUE(reader && pass);
  auto in = [](const sim::Symbol* f, uint32_t a) { return a >= f->addr && a < f->addr + f->size; };
  ASSERT_FALSE(r.sim->brackets().empty());
  for (size_t i = 0; i < r.sim->brackets().size(); ++i) {
    const sim::Bracket& b = r.sim->brackets()[i];
    EXPECT_TRUE(in(reader, b.firstPc) && in(reader, b.secondPc)) << "bracket " << i;
    EXPECT_TRUE(in(pass, b.firstLr) && in(pass, b.secondLr))
        << "bracket " << i << ": " << r.sim->symbolize(b.firstLr) << " -> " << r.sim->symbolize(b.secondLr);
    EXPECT_LT(b.firstLr, b.secondLr) << "bracket " << i;
  }
}

TEST(EndToEnd, MainAndAllItCallsStayWithinTheUserStack) {
  const BoardRun& r = product();
  REQUIRE_RUN(r);
  ASSERT_TRUE(r.atMain.reached);
  uint32_t lowest = r.atMain.sp;  // lowest word written below the stack top at main
  for (uint32_t a = kUserStackBottom; a < r.atMain.sp; a += 4) {
    if (r.sim->read32(a) != kStackPoison) {
      lowest = a;
      break;
    }
  }
  EXPECT_GT(lowest, kUserStackBottom) << "the stack reached the bottom of its 4 KiB";
  std::cout << "user stack high-water mark: " << (r.atMain.sp - lowest) << " of " << (kUserStackTop - kUserStackBottom)
            << " bytes\n";
}

// ---------------------------------------------------------------------------------------------
// A counter wrap inside a bracket: the printed count is the raw unsigned difference, the same as
// without the wrap. The counter is set on entry to get_pmu_cycle_count, whose first instruction
// is the reading, so the bracket's first reading is exactly 2^32 - k.

struct Plain {
  std::string text;
  std::vector<sim::Bracket> brackets;
  std::string error;
};

// An undisturbed run of the product image under one timing model (once per model and process).
const Plain& plainRun(const std::string& model) {
  static std::map<std::string, Plain> runs;
  auto [it, fresh] = runs.try_emplace(model);
  Plain& p = it->second;
  if (!fresh) return p;
  try {
    sim::Options o;
    o.timing = model;
    o.onWarning = [](std::string_view) {};
    sim::Simulator s(imagePath("rm46_bench.elf"), o);
    sim::RunResult res = s.run();
    if (res.reason != sim::StopReason::Exit) p.error = res.message;
    p.text = s.serialText();
    p.brackets = s.brackets();
  } catch (const std::exception& e) {
    p.error = e.what();
  }
  return p;
}

struct WrapCase {
  const char* model;
  unsigned bracket;  // 0..17: pass * 6 + line
  uint32_t k;        // the first reading is 2^32 - k
};

std::ostream& operator<<(std::ostream& os, const WrapCase& c) {
  return os << c.model << ", bracket " << c.bracket << ", 2^32 - " << c.k;
}

class CounterWrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(CounterWrap, PrintsTheTrueCount) {
  const WrapCase c = GetParam();
  const Plain& plain = plainRun(c.model);
  ASSERT_TRUE(plain.error.empty()) << plain.error;
  ASSERT_GT(plain.brackets.size(), c.bracket);
  const uint32_t trueCount = plain.brackets[c.bracket].cycles;
  ASSERT_GE(trueCount, c.k) << "the bracket would not straddle the wrap";

  sim::Options o;
  o.timing = c.model;
  o.onWarning = [](std::string_view) {};
  sim::Simulator s(imagePath("rm46_bench.elf"), o);
  unsigned reads = 0;
  s.onEnter("get_pmu_cycle_count", [&](sim::Simulator& sim) {
    if (reads++ == 2 * c.bracket) sim.setCycleCounter(0u - c.k);
  });
  const sim::RunResult res = s.run();
  ASSERT_EQ(res.reason, sim::StopReason::Exit) << res.message;

  ASSERT_GT(s.brackets().size(), c.bracket);
  const sim::Bracket& b = s.brackets()[c.bracket];
  EXPECT_EQ(b.first, 0u - c.k);
  EXPECT_EQ(b.second, trueCount - c.k) << "the later reading, past the wrap";
  const std::vector<uint32_t> counts = parseOutput(s.serialText());
  ASSERT_GT(counts.size(), c.bracket);
  EXPECT_EQ(counts[c.bracket], trueCount);
  // Setting the counter changes no timing: the whole output is as without the wrap.
  EXPECT_EQ(s.serialText(), plain.text);
}

INSTANTIATE_TEST_SUITE_P(Brackets, CounterWrap,
                         ::testing::Values(WrapCase{"simple", 1, 16},   // pass 1, sinf
                                           WrapCase{"simple", 6, 2},    // pass 2, overhead
                                           WrapCase{"r4f", 7, 16},      // pass 2, sinf
                                           WrapCase{"r4f", 17, 16},     // pass 3, arm_sin_cos_f32
                                           WrapCase{"r4f", 12, 1}));    // pass 3, overhead

// ---------------------------------------------------------------------------------------------
// The flash-resident comparison image: same output, but its brackets run from flash.

TEST(EndToEnd, FlashResidentImagePrintsTheSameResultsFromFlash) {
  const BoardRun& fl = flashResident();
  const BoardRun& ram = product();
  REQUIRE_RUN(fl);
  REQUIRE_RUN(ram);
  EXPECT_EQ(fl.result.exitStatus, 0) << fl.result.message;
  const std::vector<uint32_t> flashCounts = parseOutput(fl.sim->serialText());
  ASSERT_EQ(flashCounts.size(), kPasses * kPassLines.size());
  for (size_t i = 0; i < fl.sim->brackets().size(); ++i) {
    EXPECT_TRUE(fl.sim->brackets()[i].flashTouched) << "bracket " << i << " of the flash image ran from RAM only";
  }
  const auto& br = ram.sim->brackets();
  ASSERT_EQ(br.size(), flashCounts.size());
  std::cout << "pass 1 counts, RAM image vs flash image:";
  for (size_t i = 0; i < kPassLines.size(); ++i) std::cout << " " << br[i].cycles << "/" << flashCounts[i];
  std::cout << "\n";
}

}  // namespace
}  // namespace rm46::e2e
