/*
 * Performs exception entry on the registers and records the last exception taken. enter() picks
 * the mode, vector, return address and masks from the kind, then writes them, so that execution
 * goes on at the vector it returns.
 */
#include "cpu/exceptions.hpp"

#include "cpu/arm.hpp"
#include "cpu/registers.hpp"

namespace rm46::sim {

std::string_view exceptionName(ExceptionKind k) {
  switch (k) {
    case ExceptionKind::Reset: return "reset";
    case ExceptionKind::Undefined: return "undefined instruction";
    case ExceptionKind::Svc: return "supervisor call";
    case ExceptionKind::PrefetchAbort: return "prefetch abort";
    case ExceptionKind::DataAbort: return "data abort";
    case ExceptionKind::Irq: return "IRQ";
    case ExceptionKind::Fiq: return "FIQ";
  }
  return "?";
}

uint32_t Exceptions::enter(ExceptionKind k, uint32_t faultPc, uint32_t faultAddr, uint32_t size,
                           std::string_view cause) {
  uint32_t cpsr = regs_.cpsr();
  uint32_t mode, vector, lr;
  uint32_t mask = arm::kPsrI;
  switch (k) {
    case ExceptionKind::Undefined: mode = arm::kUnd; vector = 0x04; lr = faultPc + size; break;
    case ExceptionKind::Svc: mode = arm::kSvc; vector = 0x08; lr = faultPc + size; break;
    case ExceptionKind::PrefetchAbort: mode = arm::kAbt; vector = 0x0C; lr = faultPc + 4; mask |= arm::kPsrA; break;
    // LR is 8 past the aborted instruction in ARM and Thumb state alike, so a handler's SUBS PC,
    // LR, #8 retries it: for 0x1000, LR is 0x1008.
    case ExceptionKind::DataAbort: mode = arm::kAbt; vector = 0x10; lr = faultPc + 8; mask |= arm::kPsrA; break;
    case ExceptionKind::Irq: mode = arm::kIrq; vector = 0x18; lr = faultPc + 4; mask |= arm::kPsrA; break;
    case ExceptionKind::Fiq: mode = arm::kFiq; vector = 0x1C; lr = faultPc + 4; mask |= arm::kPsrA | arm::kPsrF; break;
    default: mode = arm::kSvc; vector = 0; lr = 0; mask |= arm::kPsrA | arm::kPsrF; break;
  }
  // The mode must change first: SPSR and LR are banked, and written earlier they would land in the
  // interrupted mode's registers. Clearing T, J and the IT bits starts the handler in ARM state,
  // outside any IT block.
  regs_.setCpsr((cpsr & ~(arm::kPsrModeMask | arm::kPsrT | arm::kPsrJ | arm::kPsrItMask)) | mode | mask);
  regs_.setSpsr(cpsr);
  regs_.setLr(lr);
  regs_.setPc(vector);
  ++taken_;
  last_ = TakenException{k, faultPc, faultAddr, cause};
  return vector;
}

}  // namespace rm46::sim
