#pragma once
// Small Armv7-R facts the board needs outside the emulator: PSR fields, modes, condition codes,
// coprocessor-instruction decoding and branch-to-self recognition.
#include <cstdint>

namespace rm46::sim::arm {

inline constexpr uint32_t kPsrN = 1u << 31, kPsrZ = 1u << 30, kPsrC = 1u << 29, kPsrV = 1u << 28,
                          kPsrJ = 1u << 24, kPsrA = 1u << 8, kPsrI = 1u << 7, kPsrF = 1u << 6,
                          kPsrT = 1u << 5, kPsrModeMask = 0x1F;
inline constexpr uint32_t kPsrItMask = (0x3Fu << 10) | (3u << 25);
enum Mode : uint32_t { kUsr = 0x10, kFiq = 0x11, kIrq = 0x12, kSvc = 0x13, kAbt = 0x17, kUnd = 0x1B, kSys = 0x1F };

inline uint32_t itState(uint32_t cpsr) { return ((cpsr >> 8) & 0xFC) | ((cpsr >> 25) & 3); }

// Does condition `cond` (0..15) hold for the flags in cpsr?
bool conditionPasses(unsigned cond, uint32_t cpsr);

// MRC/MCR to coprocessor 15.
struct Cp15Op {
  bool valid = false;
  bool read = false;  // MRC
  uint8_t rt = 0, opc1 = 0, crn = 0, crm = 0, opc2 = 0;
  uint8_t cond = 0xE;  // ARM condition field; Thumb: 0xE (the IT state decides)
};
// raw: ARM word, or Thumb-2 with the first halfword in bits 31..16.
Cp15Op decodeCp15(uint32_t raw, bool thumb, uint8_t size);

// An unconditional branch whose target is its own address (B . in ARM, Thumb and Thumb-2).
bool isBranchToSelf(uint32_t raw, bool thumb, uint8_t size);

// WFI in any encoding (ARM with any condition).
bool isWaitForInterrupt(uint32_t raw, bool thumb, uint8_t size);

// SDIV/UDIV in ARM state: the Cortex-R4 divides in Thumb state only (the R5 in both).
bool isArmStateDivide(uint32_t raw, bool thumb);

// A branch with link: BL and BLX, immediate or register, in ARM and Thumb (ARM ARM A8.8.25-26).
struct Call {
  bool valid = false;
  bool viaReg = false;  // BLX Rm: the target is in register rm
  uint8_t rm = 0;
  uint32_t target = 0;  // immediate forms: the destination, Thumb bit cleared
};
Call decodeCall(uint32_t raw, bool thumb, uint8_t size, uint32_t pc);
inline bool isCall(uint32_t raw, bool thumb, uint8_t size) { return decodeCall(raw, thumb, size, 0).valid; }

// An instruction that sets a core register to a constant or to another register plus a constant,
// always (ARM: condition AL): MOV, MVN, ADD, SUB with an immediate, ADR, MOVW, MOVT and the plain
// register MOV, in ARM and Thumb. Rd is never the pc.
struct SetReg {
  enum Op : uint8_t { None, Constant, Plus, Top };  // Top: MOVT, bits 31..16 of rd set to imm
  Op op = None;
  uint8_t rd = 0, rn = 0;  // Plus: rd = rn + imm
  uint32_t imm = 0;        // Plus from the pc: the pc as the instruction reads it already added
};
SetReg decodeSetReg(uint32_t raw, bool thumb, uint8_t size, uint32_t pc);

// MIDR of the RM46L852's core: Arm, Cortex-R4 (part 0xC14), r1p3.
inline constexpr uint32_t kMidrCortexR4 = 0x411FC143u;

}  // namespace rm46::sim::arm
