// Which instructions set a register to a constant or to another register plus a constant (what the
// block path follows inside a block): the encodings as the assembler gave them, each with what it
// sets, in ARM, 16-bit and 32-bit Thumb; and the near misses that set nothing it could follow.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cpu/arm.hpp"

namespace rm46::sim::test {
namespace {

using arm::SetReg;

// Each row is decoded by itself with no register state, so a Plus result names its source register
// and leaves the addition to the caller. Flag-setting forms such as subs give the same result as
// the plain ones, while a conditional one (addne) gives None, since it may not execute.
TEST(ArmSetReg, EachFormItsRegisterAndValue) {
  // Rows are filled by position, so the order of these fields must match every row below.
  const struct {
    const char* text;
    // raw holds a 32-bit Thumb instruction with its first halfword on top: F241 0100 is
    // 0xF2410100. pc is the instruction's own address, not the value it reads as pc, and matters
    // just to the adr rows: ARM reads 8 ahead, so 0x4C + 8 + 140 = 0xE0; Thumb reads 4 ahead, so
    // 0x28 + 4 - 6 = 0x26.
    uint32_t raw, pc;
    bool thumb;
    uint8_t size;
    SetReg::Op op;
    // For movt rn equals rd, because the low half of the old value survives.
    uint8_t rd, rn;
    // A subtraction is stored as its two's complement, so Plus means addition modulo 2^32: #16
    // becomes 0xFFFFFFF0. Mvn rows hold the value already inverted, and Top rows the 16 bits
    // before they are shifted up.
    uint32_t imm;
  } cases[] = {
      {"mov r1, #0x08000000", 0xE3A01302, 0, false, 4, SetReg::Constant, 1, 0, 0x08000000},
      {"mvn r10, #0", 0xE3E0A000, 0, false, 4, SetReg::Constant, 10, 0, 0xFFFFFFFF},
      {"add r2, r1, #0x1000", 0xE2812A01, 0, false, 4, SetReg::Plus, 2, 1, 0x1000},
      {"sub r3, r2, #16", 0xE2423010, 0, false, 4, SetReg::Plus, 3, 2, uint32_t(-16)},
      {"subs r4, r4, #1", 0xE2544001, 0, false, 4, SetReg::Plus, 4, 4, uint32_t(-1)},
      {"sub r11, sp, #8", 0xE24DB008, 0, false, 4, SetReg::Plus, 11, 13, uint32_t(-8)},
      {"mov r10, sp", 0xE1A0A00D, 0, false, 4, SetReg::Plus, 10, 13, 0},
      {"adr r6 (add r6, pc, #140) at 0x4c", 0xE28F608C, 0x4C, false, 4, SetReg::Constant, 6, 0, 0xE0},
      {"adr r0 (sub r0, pc, #8) at 0x100", 0xE24F0008, 0x100, false, 4, SetReg::Constant, 0, 0, 0x100},
      {"movw r9, #0x1010", 0xE3019010, 0, false, 4, SetReg::Constant, 9, 0, 0x1010},
      {"movt r9, #0x0800", 0xE3409800, 0, false, 4, SetReg::Top, 9, 9, 0x0800},
      {"addne r2, r1, #0x1000", 0x12812A01, 0, false, 4, SetReg::None, 0, 0, 0},
      {"mov r2, r3, lsr #1", 0xE1A020A3, 0, false, 4, SetReg::None, 0, 0, 0},
      {"add pc, pc, #4", 0xE28FF004, 0, false, 4, SetReg::None, 0, 0, 0},
      {"cmp r3, #1", 0xE3530001, 0, false, 4, SetReg::None, 0, 0, 0},
      {"bne", 0x1AFFFFEC, 0, false, 4, SetReg::None, 0, 0, 0},
      {"movs r4, #50", 0x2432, 0, true, 2, SetReg::Constant, 4, 0, 50},
      {"adds r3, #4", 0x3304, 0, true, 2, SetReg::Plus, 3, 3, 4},
      {"subs r5, #8", 0x3D08, 0, true, 2, SetReg::Plus, 5, 5, uint32_t(-8)},
      {"adds r5, r3, #4", 0x1D1D, 0, true, 2, SetReg::Plus, 5, 3, 4},
      {"subs r0, r1, #3", 0x1EC8, 0, true, 2, SetReg::Plus, 0, 1, uint32_t(-3)},
      {"add r1, sp, #8", 0xA902, 0, true, 2, SetReg::Plus, 1, 13, 8},
      {"sub sp, #16", 0xB084, 0, true, 2, SetReg::Plus, 13, 13, uint32_t(-16)},
      {"add sp, #16", 0xB004, 0, true, 2, SetReg::Plus, 13, 13, 16},
      {"mov r2, r1", 0x460A, 0, true, 2, SetReg::Plus, 2, 1, 0},
      {"movs r3, r1", 0x000B, 0, true, 2, SetReg::Plus, 3, 1, 0},
      {"adr r7 at 0xa8", 0xA70D, 0xA8, true, 2, SetReg::Constant, 7, 0, 0xE0},
      {"mov r8, pc", 0x46F8, 0, true, 2, SetReg::None, 0, 0, 0},
      {"ldr r0, [pc, #36]", 0x4809, 0, true, 2, SetReg::None, 0, 0, 0},
      {"bx r0", 0x4700, 0, true, 2, SetReg::None, 0, 0, 0},
      {"movw r1, #0x1000", 0xF2410100, 0, true, 4, SetReg::Constant, 1, 0, 0x1000},
      {"movt r1, #0x0800", 0xF6C00100, 0, true, 4, SetReg::Top, 1, 1, 0x0800},
      {"mov.w r2, #0x08000000", 0xF04F6200, 0, true, 4, SetReg::Constant, 2, 0, 0x08000000},
      {"mvn.w r4, #0xFF00FF00", 0xF06F24FF, 0, true, 4, SetReg::Constant, 4, 0, 0x00FF00FF},
      {"add.w r0, r1, #0x00AB00AB", 0xF10110AB, 0, true, 4, SetReg::Plus, 0, 1, 0x00AB00AB},
      {"sub.w r2, r3, #0x1FC", 0xF5A372FE, 0, true, 4, SetReg::Plus, 2, 3, uint32_t(-0x1FC)},
      {"addw r3, r2, #0xFF8", 0xF60273F8, 0, true, 4, SetReg::Plus, 3, 2, 0xFF8},
      {"subw r5, r3, #4", 0xF2A30504, 0, true, 4, SetReg::Plus, 5, 3, uint32_t(-4)},
      {"adr.w r0 (subw r0, pc, #6) at 0x28", 0xF2AF0006, 0x28, true, 4, SetReg::Constant, 0, 0, 0x26},
      {"cmp.w r1, #5", 0xF1B10F05, 0, true, 4, SetReg::None, 0, 0, 0},
      {"orr.w r0, r1, #1", 0xF0410001, 0, true, 4, SetReg::None, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Names the row in a failure; the EXPECT checks let the remaining rows run.
    SCOPED_TRACE(fmt::format("{} (0x{:08x})", c.text, c.raw));
    const SetReg s = arm::decodeSetReg(c.raw, c.thumb, c.size, c.pc);
    EXPECT_EQ(s.op, c.op);
    // With None the other fields carry no meaning, so the zeros in those rows are fillers.
    if (c.op == SetReg::None) continue;
    EXPECT_EQ(s.rd, c.rd);
    // A constant has no source register, so its rn is left unchecked.
    if (c.op != SetReg::Constant) {
      EXPECT_EQ(s.rn, c.rn);
    }
    EXPECT_EQ(s.imm, c.imm);
  }
}

}  // namespace
}  // namespace rm46::sim::test
