// The pre-execution checks' decoder on the assembler's own encodings: which check each instruction
// needs under an SCTLR, and the first address it accesses (from its access plan), as the
// architecture reference defines it for each addressing mode, from a fixed set of register values.
#include <gtest/gtest.h>

#include "cpu/accesses.hpp"
#include "cpu/arm.hpp"
#include "cpu/instr.hpp"
#include "cpu/prechecks.hpp"
#include "util.hpp"

namespace rm46::sim::test {
namespace {

using precheck::Kind;
using precheck::kSctlrA;
using precheck::kSctlrDz;

// Decodes instructions taken from the encodings program and compares the check, alignment,
// direction and first address with a table. The simulator is never run: it only turns a label into
// an address and supplies the bytes there. Those bytes become a raw encoding, then an access plan,
// then a check under the case's SCTLR. Regs supplies the fixed register values behind the table's
// addresses, so changing one means recomputing the rows that use it.
struct Regs final : timing::CpuView {
  // The registers not listed are 0, r15 included; the instruction's own address reaches
  // firstAddress as a separate argument.
  uint32_t r[16] = {0x08000100u, 3, 0x10};
  // The stack rows count from this value: a_vpush expects 0x08000FEC, 16 bytes below it, and
  // t_str_sp expects 0x08001000, 4 above.
  Regs() { r[13] = 0x08000FFCu; }
  uint32_t reg(unsigned n) const override { return r[n & 15]; }
  uint32_t cpsr() const override { return 0; }  // C clear: RRX shifts in 0
  uint32_t fpscr() const override { return 0; }
  // Another mode gets 0xBAD, so a wrongly decoded mode shows up as an address mismatch: less 4 it
  // gives 0xBA9, not 0x08001FFC.
  uint32_t bankedSp(uint32_t mode) const { return mode == arm::kAbt ? 0x08002000u : 0xBAD; }
};

struct DecodeCase {
  // Serves as the symbol to look up, the choice of instruction set and the start of the test's
  // name.
  const char* label;  // t_...: Thumb
  uint32_t sctlr;
  Kind kind;
  uint8_t align = 0;   // Memory only
  bool write = false;
  // 0 stands for an address the test works out from the instruction's own position, which the
  // table cannot know.
  uint32_t addr = 0;
  uint8_t rm = 0xFF;   // Divide, SctlrWrite
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label << " sctlr 0x" << std::hex << c.sctlr; }

class PrecheckDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PrecheckDecode, KindAlignmentAndFirstAddress) {
  const DecodeCase& c = GetParam();
  Simulator s(program("encodings"), simple());
  uint32_t pc = *s.symbol(c.label);
  bool thumb = c.label[0] == 't';
  std::vector<uint8_t> mem = s.read(pc, 4);
  // The halfword is little-endian: bytes 0x50 0xF8 give 0xF850.
  uint16_t h0 = uint16_t(mem[0] | mem[1] << 8);
  // In Thumb, a first halfword of 0xE800 or more begins a 32-bit instruction: 0x6808 gives 2
  // bytes, 0xF850 gives 4. ARM instructions are 4 bytes.
  uint8_t size = thumb && h0 < 0xE800 ? 2 : 4;
  uint32_t raw = instr::rawBits(mem.data(), size, thumb);
  AccessPlan plan = accessPlanOf(raw, thumb, size);
  precheck::Check check = precheck::checkOf(raw, thumb, size, c.sctlr, plan);
  // Fatal, because the kind decides which fields are compared below. The casts let a failure print
  // plain numbers.
  ASSERT_EQ(int(check.kind), int(c.kind));
  // flagsOf decodes separately from checkOf, and the two must agree on whether a check is needed
  // at all.
  EXPECT_EQ((instr::flagsOf(raw, thumb, size, c.sctlr) & instr::kPrecheck) != 0, c.kind != Kind::None);
  if (c.kind == Kind::Memory) {
    EXPECT_EQ(precheck::alignmentOf(plan, c.sctlr), c.align);
    EXPECT_EQ(plan.write, c.write);
    // With pc = 0x1002, the sum 0x1006 aligns down to 0x1004, and less 3 that is 0x1001. The 4 is
    // how far ahead Thumb code reads its PC.
    uint32_t want = c.addr ? c.addr : ((pc + 4) & ~3u) - 3;  // 0: the literal case, Align(PC, 4) - 3
    EXPECT_EQ(firstAddress(plan, pc, Regs()), want);
  } else if (c.kind != Kind::None) {
    EXPECT_EQ(check.reg, c.rm);
  }
}

// Pairs of rows with 0 and A show which accesses need a check only under that bit: a_ldr_lsr goes
// from None to Memory, while a_stmib is Memory even with 0.
constexpr uint32_t A = kSctlrA;
constexpr Kind M = Kind::Memory, N = Kind::None;

// r0 = 0x08000100, r1 = 3, r2 = 0x10, sp = 0x08000ffc, Abort mode's sp = 0x08002000
INSTANTIATE_TEST_SUITE_P(
    Encodings, PrecheckDecode,
    ::testing::Values(
        DecodeCase{"a_strd_reg", 0, M, 4, true, 0x080000FD},
        DecodeCase{"a_ldrh_post", 0, N},
        DecodeCase{"a_ldrh_post", A, M, 2, false, 0x08000100},
        DecodeCase{"a_ldr_lsr", 0, N},
        DecodeCase{"a_ldr_lsr", A, M, 4, false, 0x08000101},
        DecodeCase{"a_ldr_asr", A, M, 4, false, 0x080000FC},
        DecodeCase{"a_ldr_rrx", A, M, 4, false, 0x08000108},
        DecodeCase{"a_stmib", 0, M, 4, true, 0x08000104},
        DecodeCase{"a_ldmda", 0, M, 4, false, 0x080000F8},
        DecodeCase{"a_ldrex", 0, M, 4, false, 0x08000100},
        DecodeCase{"a_ldrexd", 0, M, 8, false, 0x08000100},
        DecodeCase{"a_strexh", 0, M, 2, true, 0x08000100},
        DecodeCase{"a_ldrb", A, N},
        DecodeCase{"a_vpush", 0, M, 4, true, 0x08000FEC},
        DecodeCase{"a_vldm", 0, M, 4, false, 0x08000100},
        DecodeCase{"a_vstr_neg", 0, M, 4, true, 0x080000F8},
        DecodeCase{"a_rfe", 0, M, 4, false, 0x080000FC},
        DecodeCase{"a_srsda", 0, M, 4, true, 0x08001FFC},  // Abort mode's SP - 4
        DecodeCase{"a_srs_nomode", 0, N},
        DecodeCase{"a_strexd", 0, M, 8, true, 0x08000100},
        DecodeCase{"a_strexb", A, N},
        DecodeCase{"a_clrex", A, N},
        DecodeCase{"a_swp", 0, M, 4, false, 0x08000100},  // the read faults first: WnR 0
        DecodeCase{"a_swpb", A, N},
        DecodeCase{"a_sctlr", 0, Kind::SctlrWrite, 0, false, 0, 1},
        DecodeCase{"a_add", A | kSctlrDz, N},
        DecodeCase{"t_ldr_pre", A, M, 4, false, 0x080000FD},
        DecodeCase{"t_ldr_post", A, M, 4, false, 0x08000100},
        DecodeCase{"t_ldr_imm12", A, M, 4, false, 0x08000201},
        DecodeCase{"t_ldr_reg", 0, N},
        DecodeCase{"t_ldr_reg", A, M, 4, false, 0x08000106},
        DecodeCase{"t_ldr_lit", A, M, 4, false, 0},
        DecodeCase{"t_ldrsh", A, M, 2, false, 0x08000101},
        DecodeCase{"t_str_sp", A, M, 4, true, 0x08001000},
        DecodeCase{"t_strh", A, M, 2, true, 0x08000102},
        DecodeCase{"t_ldmdb", 0, M, 4, false, 0x080000F4},
        DecodeCase{"t_stm", 0, M, 4, true, 0x08000100},
        DecodeCase{"t_tbh", 0, N},
        DecodeCase{"t_tbh", A, M, 2, false, 0x08000106},
        DecodeCase{"t_ldrex", 0, M, 4, false, 0x08000108},
        DecodeCase{"t_ldrexh", 0, M, 2, false, 0x08000100},
        DecodeCase{"t_strexb", A, N},
        DecodeCase{"t_srsdb", 0, M, 4, true, 0x08001FF8},
        DecodeCase{"t_rfeia", 0, M, 4, false, 0x08000100},
        DecodeCase{"t_clrex", A, N},
        DecodeCase{"t_ldrd_post", 0, M, 4, false, 0x08000100},
        DecodeCase{"t_udiv", A, N},
        DecodeCase{"t_udiv", kSctlrDz, Kind::Divide, 0, false, 0, 1},
        DecodeCase{"t_pld", A, N},
        DecodeCase{"t_ldrb", A, N},
        DecodeCase{"t_sctlr", 0, Kind::SctlrWrite, 0, false, 0, 2}),
    [](const auto& info) {
      // One label can appear under several SCTLR values, and GoogleTest needs unique names, so the
      // bits are added: t_udiv_strict and t_udiv_dz.
      return std::string(info.param.label) + (info.param.sctlr & A ? "_strict" : "") +
             (info.param.sctlr & kSctlrDz ? "_dz" : "");
    });

}  // namespace
}  // namespace rm46::sim::test
