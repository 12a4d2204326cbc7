// The worked examples of the Cortex-R4 TRM timing chapter, and checks derived from the model's
// documented rules (docs/timing-model.md §4), each as an instruction sequence with its exact cycle
// count. Expected values are the manual's (or the derivation's), never the model's output.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <memory>
#include <string>

#include "snippet.hpp"
#include "timing/r4f/r4f_model.hpp"

namespace rm46::timing::test {
namespace {

enum class Measure {
  Total,     // from the issue of step `from` to the cycle after step `to` ends
  Distance,  // from the issue of step `from` to the issue of step `to`
};

struct Example {
  const char* id;      // where the number comes from
  const char* source;  // instructions, ';' separated
  bool thumb;
  Measure measure;
  unsigned from, to;   // dynamic steps of the last run (to = ~0u: the last step)
  unsigned expected;
  Setup setup;
  unsigned runs = 1;
  bool singleIssue = false;
  bool direct = false;  // fed in address order instead of run (the emulator hides failed IT slots)
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.id; }

constexpr unsigned kLast = ~0u;
constexpr uint32_t kZ = 1u << 30;

std::string lines(const char* s) {
  std::string out;
  for (const char* p = s; *p; ++p) out += *p == ';' ? '\n' : *p;
  return out;
}

const Example kExamples[] = {
    // --- stated in the manual (E = DDI 0363E chapter 14, G = DDI 0363G appendix C) ---
    {"G C.1.1: ALU latency 1", "add r1, r3, r4; add r5, r2, r1", false, Measure::Total, 0, kLast, 2, {}},
    {"G C.1.1: load latency 2", "ldr r1, [r2]; add r3, r3, r1", false, Measure::Total, 0, kLast, 3, {}},
    {"E 14.1.1: shifted source is Early", "ldr r1, [r2]; add r3, r3, r1, lsl #6", false, Measure::Total, 0, kLast, 4, {}},
    {"E 14.1.1: store data is Late", "ldr r1, [r2]; str r1, [r3]", false, Measure::Total, 0, kLast, 2, {}},
    {"E 14.1.1: base is Very Early", "add r3, r1, r2; ldr r4, [r3]", false, Measure::Total, 0, kLast, 4, {{{2, 0}}}},
    // The interlock table counts single issue; with dual issue the pair takes one cycle (derived).
    {"E 14.2 Table 14-2: independent", "ldr r1, [r2]; add r6, r5, r4", false, Measure::Total, 0, kLast, 2, {}, 1, true},
    {"E 14.2 Table 14-2: ALU to ALU", "add r1, r2, r3; add r9, r6, r1", false, Measure::Total, 0, kLast, 2, {}},
    {"E 14.2 Table 14-2: load to ALU", "ldr r1, [r2]; add r6, r5, r1", false, Measure::Total, 0, kLast, 3, {}},
    {"E 14.2 Table 14-2: ALU to base", "add r2, r5, r6; ldr r1, [r2]", false, Measure::Total, 0, kLast, 4, {{{6, 0}}}},
    {"E 14.2 Table 14-2: load to base, +1 only", "ldr r1, [r2]; ldr r5, [r1]", false, Measure::Total, 0, kLast, 4,
     {.words = {{kData + 0x80, kData}}}},
    {"E 14.3.3: shifted source is Early", "add r1, r2, r3; add r4, r5, r1, lsl #1", false, Measure::Total, 0, kLast, 3, {}},
    {"E 14.3.3: unshifted source is Normal", "add r1, r2, r3; add r4, r1, r9, lsl #1", false, Measure::Total, 0, kLast, 2, {}},
    {"E 14.3.3: shift amount is Early", "add r1, r2, r3; add r4, r2, r4, lsl r1", false, Measure::Total, 0, kLast, 3, {}},
    {"E 14.13.3: LDM, R7 latency 5", "ldmia r0, {r1-r7}; add r10, r10, r7", false, Measure::Total, 0, kLast, 6, {}},
    {"E 14.13.3: STM then a write of R7", "stmia r0, {r1-r7}; add r7, r10, r11", false, Measure::Total, 0, kLast, 5, {}},
    {"E 14.13.3: LDM, R3 hidden by its cycles", "ldmia r0, {r1-r7}; add r10, r10, r3", false, Measure::Total, 0, kLast, 5, {}},
    {"E 14.13.3: POP, R9 latency 6", "pop {r1-r9}; add r10, r10, r9", false, Measure::Total, 0, kLast, 7, {}},
    {"E 14.9: B predicted correctly", "b 1f; 1:", false, Measure::Total, 0, 0, 1, {}, 12},
    {"E 14.9: B mispredicted", "b 1f; 1:", false, Measure::Total, 0, 0, 8, {}},
    {"E 14.9: BX lr, return stack right", "bl 1f; b _stop; 1: bx lr", false, Measure::Total, 1, 1, 1, {}},
    {"E 14.9: BX lr, return stack wrong", "bx lr", false, Measure::Total, 0, 0, 9, {}},
    {"E 14.9: BLX Rm never predicted", "blx r3; b _stop; f: bx lr", false, Measure::Total, 0, 0, 9,
     {.regLabels = {{3, "f"}}}},
    {"E 14.9: TBB", "tbb [r0, r1]; nop", true, Measure::Total, 0, 0, 9, {{{1, 0}}}},
    {"E 14.11 Table 14-13: LDR pc, not SP-based", "ldr pc, [r0, #4]; nop; t: nop", false, Measure::Total, 0, 0, 9,
     {.wordLabels = {{kData + 4, "t"}}}},
    {"E 14.11 Table 14-13: LDR pc, 3-cycle addressing", "ldr pc, [r0, -r1]; nop; t: nop", false, Measure::Total, 0, 0,
     11, {.regs = {{0, kData + 8}, {1, 4}}, .wordLabels = {{kData + 4, "t"}}}},
    {"E 14.11 Table 14-12: 3-cycle addressing, cycles", "ldr r0, [r1, -r2]", false, Measure::Total, 0, 0, 3, {{{2, 4}}}},
    {"E 14.11 Table 14-12: 3-cycle addressing, latency 4", "ldr r0, [r1, -r2]; add r3, r0, r0", false,
     Measure::Distance, 0, 1, 4, {{{2, 4}}}},
    {"E 14.12: LDRD aligned, 1 cycle", "ldrd r0, r1, [r2]", false, Measure::Total, 0, 0, 1, {}},
    {"E 14.12: LDRD aligned, latencies 2, 2", "ldrd r0, r1, [r2]; add r3, r0, r1", false, Measure::Distance, 0, 1, 2, {}},
    {"E 14.12: LDRD unaligned, 2 cycles", "ldrd r0, r1, [r2]", false, Measure::Total, 0, 0, 2, {{{2, kData + 0x84}}}},
    {"E 14.12: LDRD unaligned, Rt latency 2", "ldrd r0, r1, [r2]; add r3, r0, r0", false, Measure::Distance, 0, 1, 2,
     {{{2, kData + 0x84}}}},
    {"E 14.12: LDRD unaligned, Rt2 latency 3", "ldrd r0, r1, [r2]; add r3, r1, r1", false, Measure::Distance, 0, 1, 3,
     {{{2, kData + 0x84}}}},
    {"E 14.1.2, 14.8: UDIV failed, 1 cycle", "it eq; udiveq r0, r1, r2", true, Measure::Total, 1, 1, 1, {}, 1,
     false, true},
    {"E 14.1.2, 14.8: UDIV failed, latency 3", "it eq; udiveq r0, r1, r2; add r3, r0, r0", true, Measure::Distance, 1,
     2, 3, {}, 1, false, true},
    // The manual's sequence is only partly legible: its first line and its 3 cycles are; the rule
    // (no interlock on a forwarded base) gives 3 for three such loads.
    {"E 14.11.1: pre-indexed base forwarding", "ldr r5, [r2, #4]!; ldr r6, [r2, #4]!; ldr r7, [r2, #4]!", false,
     Measure::Total, 0, kLast, 3, {}},

    // --- derived from the rules, not printed in the manual ---
    {"derived: MUL latency 3", "mul r0, r1, r2; add r3, r0, r4", false, Measure::Total, 0, kLast, 4, {}},
    {"derived: multiplier operand Early", "mul r0, r1, r2; mul r3, r0, r4", false, Measure::Total, 0, kLast, 6, {}},
    {"derived: accumulate Late", "mla r0, r1, r2, r0; mla r0, r3, r4, r0", false, Measure::Total, 0, kLast, 4, {}},
    // MUL: latency 3; into a 64-bit accumulate it is not forwarded early, so SMLAL waits 3.
    {"derived: 32-bit product into a 64-bit accumulate", "mul r0, r1, r2; smlal r0, r3, r4, r5", false,
     Measure::Distance, 0, 1, 3, {}},
    {"derived: UDIV 100/7 latency 5", "udiv r0, r1, r2; add r3, r0, r0", true, Measure::Distance, 0, 1, 5,
     {{{1, 100}, {2, 7}}}},
    {"derived: SDIV -1000/10 latency 7", "sdiv r0, r1, r2; add r3, r0, r0", true, Measure::Distance, 0, 1, 7,
     {{{1, static_cast<uint32_t>(-1000)}, {2, 10}}}},
    {"derived: VMLA accumulate bypass", "vmla.f32 s0, s1, s2; vmla.f32 s0, s3, s4", false, Measure::Total, 0, kLast,
     4, {}},
    {"derived: VMUL to VADD", "vmul.f32 s0, s1, s2; vadd.f32 s3, s0, s4", false, Measure::Total, 0, kLast, 4, {}},
    {"derived: VLDR to VADD", "vldr s0, [r0]; vadd.f32 s1, s0, s2", false, Measure::Total, 0, kLast, 3, {}},
    {"derived: ALU then MOV pair", "add r0, r1, r2; mov r3, r4", false, Measure::Total, 0, kLast, 1, {}},
    {"derived: MOV then ALU does not pair", "mov r3, r4; add r0, r1, r2", false, Measure::Total, 0, kLast, 2, {}},
    {"derived: load then ALU pair", "ldr r0, [r1]; add r2, r3, r4", false, Measure::Total, 0, kLast, 1, {}},
    {"derived: one load/store port", "ldr r0, [r1]; ldr r2, [r3]", false, Measure::Total, 0, kLast, 2, {}},
    {"derived: narrow store read back", "str r0, [r1]; ldr r2, [r1]", false, Measure::Total, 0, kLast, 3, {}},
    {"derived: other 64-bit word", "str r0, [r1]; ldr r2, [r1, #8]", false, Measure::Total, 0, kLast, 2, {}},
    {"derived: flag-setting MUL to a conditional", "muls r0, r1, r2; addeq r3, r4, r5", false, Measure::Total, 0,
     kLast, 4, {}},
    {"derived: MUL without S", "mul r0, r1, r2; addeq r3, r4, r5", false, Measure::Total, 0, kLast, 3, {}},
    {"derived: LDR across a 64-bit boundary", "ldr r0, [r1]", false, Measure::Total, 0, 0, 2, {{{1, kData + 6}}}},
    {"derived: return through LDR pc, [sp], #4", "bl 1f; back: b _stop; 1: ldr pc, [sp], #4", false,
     Measure::Total, 1, 1, 1, {.wordLabels = {{kData + 0x1000, "back"}}}},
    // A failed instruction still takes its slot; here it pairs with the IT, ADDNE with the NOP.
    {"derived: IT block with a failed slot", "ite eq; addeq r3, r4, r5; addne r3, r0, r0; nop", true,
     Measure::Total, 0, kLast, 2, {}, 1, false, true},
    {"derived: the same, run (the failed slot unreported)", "ite eq; addeq r3, r4, r5; addne r3, r0, r0; nop",
     true, Measure::Total, 0, kLast, 2, {}},
};

class R4fExamples : public ::testing::TestWithParam<Example> {};

TEST_P(R4fExamples, CyclesMatch) {
  const Example& ex = GetParam();
  Snippet sn(lines(ex.source), ex.thumb);
  r4f::R4fModel model;
  model.setDualIssue(!ex.singleIssue);
  std::vector<Step> s;
  if (ex.direct) s = sn.feed(model, ex.setup);
  else s = sn.run(model, ex.setup, ex.runs).back();
  unsigned to = ex.to == kLast ? static_cast<unsigned>(s.size() - 1) : ex.to;
  ASSERT_LT(to, s.size()) << ex.id;
  ASSERT_LE(ex.from, to) << ex.id;
  uint64_t got = ex.measure == Measure::Total ? s[to].after - s[ex.from].issue : s[to].issue - s[ex.from].issue;
  EXPECT_EQ(got, ex.expected) << ex.id << ": " << ex.source;
}

std::string name(const ::testing::TestParamInfo<Example>& info) {
  std::string n = std::to_string(info.index) + "_";
  for (const char* p = info.param.id; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Manual, R4fExamples, ::testing::ValuesIn(kExamples), name);

}  // namespace
}  // namespace rm46::timing::test
