#include "cpu/cp15.hpp"

namespace rm46::sim {

bool Cp15::conditionHolds(const Instr& d, uint32_t cpsr) const {
  if (d.thumb) {
    uint32_t it = arm::itState(cpsr);
    return arm::conditionPasses((it & 0xF) ? (it >> 4) : 0xE, cpsr);
  }
  return arm::conditionPasses(d.raw >> 28, cpsr);
}

void Cp15::dataAbort(uint32_t status, uint32_t addr) {
  regs_.setCp15(5, 0, 0, 0, status);
  regs_.setCp15(6, 0, 0, 0, addr);
}

void Cp15::prefetchAbort(uint32_t status, uint32_t addr) {
  regs_.setCp15(5, 0, 0, 1, status);
  regs_.setCp15(6, 0, 0, 2, addr);
}

void Cp15::skip(const Instr& d, uint32_t pc) {
  // Inside an IT block the emulator itself moves the IT state on past the skipped instruction
  // (its translator holds the state; a CPSR write here would not change it).
  regs_.setPc((pc + d.size) | (d.thumb ? 1u : 0u));
}

Cp15::PmuOutcome Cp15::pmuAccess(const Instr& d, uint32_t pc, uint64_t now) {
  PmuOutcome out;
  arm::Cp15Op op = arm::decodeCp15(d.raw, d.thumb, d.size);
  uint32_t cpsr = regs_.cpsr();
  uint8_t key = pmu::key(op.crm, op.opc2);
  bool pass = conditionHolds(d, cpsr);
  if (pass && !pmu::name(key)) {
    // Not a PMU register: let the emulator execute it as it would (it raises undefined).
    return out;
  }
  if (pass && (cpsr & arm::kPsrModeMask) == arm::kUsr &&
      !(key == pmu::kPmuserenr ? op.read : pmu_.userAccess())) {
    // User mode may only read PMUSERENR, and the rest only with PMUSERENR.EN: else undefined.
    out.undefined = true;
    return out;
  }
  if (pass) {
    if (op.read) {
      uint32_t v = 0;
      pmu_.read(key, now, v);
      mrcResult(op, v, cpsr);
      if (key == pmu::kPmccntr) out = {false, true, v};
    } else {
      pmu_.write(key, now, mcrOperand(op, d, pc));
    }
  }
  skip(d, pc);
  return out;
}

void Cp15::actlrAccess(const Instr& d, uint32_t pc) {
  uint32_t cpsr = regs_.cpsr();
  // From User mode the emulator itself raises the undefined instruction (or skips a failed one).
  if ((cpsr & arm::kPsrModeMask) == arm::kUsr) return;
  if (conditionHolds(d, cpsr)) {
    arm::Cp15Op op = arm::decodeCp15(d.raw, d.thumb, d.size);
    if (op.read) mrcResult(op, actlr_, cpsr);
    else actlr_ = mcrOperand(op, d, pc);
  }
  skip(d, pc);
}

void Cp15::midrRead(const Instr& d, uint32_t pc) {
  uint32_t rt = arm::decodeCp15(d.raw, d.thumb, d.size).rt;
  if (rt != 15) regs_.setReg(rt, arm::kMidrCortexR4);
  skip(d, pc);
}

void Cp15::mrcResult(const arm::Cp15Op& op, uint32_t v, uint32_t cpsr) {
  if (op.rt == 15) regs_.setCpsr((cpsr & 0x0FFFFFFFu) | (v & 0xF0000000u));  // MRC to APSR_nzcv
  else regs_.setReg(op.rt, v);
}

uint32_t Cp15::mcrOperand(const arm::Cp15Op& op, const Instr& d, uint32_t pc) const {
  return op.rt == 15 ? pc + (d.thumb ? 4 : 8) : regs_.reg(op.rt);
}

}  // namespace rm46::sim
