/*
 * Supplies what timing models share: saving and restoring state throw std::logic_error, naming the
 * model, unless it overrides them, and the cause and register codes in InstrTiming become short
 * text.
 */
#include "timing/model.hpp"

#include <stdexcept>

namespace rm46::timing {

std::unique_ptr<TimingModel> TimingModel::saveState() const {
  throw std::logic_error(std::string("timing model '") + std::string(name()) + "' cannot save its state");
}
void TimingModel::restoreState(const TimingModel&) {
  throw std::logic_error(std::string("timing model '") + std::string(name()) + "' cannot restore a state");
}

std::string_view stallCauseName(StallCause c) {
  switch (c) {
    case StallCause::None: return "none";
    case StallCause::Interlock: return "interlock";
    case StallCause::Flags: return "flags";
    case StallCause::Mispredict: return "mispredict";
    case StallCause::FlashWait: return "flash-wait";
    case StallCause::Structural: return "structural";
    case StallCause::Peripheral: return "peripheral";
    case StallCause::Exception: return "exception";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about a cause that lacks a case.
  return "?";
}

std::string regName(uint8_t reg) {
  static constexpr const char* kCore[16] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7",
                                            "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
  if (reg < 16) return kCore[reg];
  // 23 gives "s7"; 47 is the last here, so 48 and 49 fall through to the flags.
  if (reg >= kRegS0 && reg < kRegS0 + 32) return "s" + std::to_string(reg - kRegS0);
  if (reg == kRegFlags) return "nzcv";
  if (reg == kRegFpFlags) return "fpscr.nzcv";
  // Numbers outside the scheme still get a name: kNoReg gives "reg255".
  return "reg" + std::to_string(reg);
}

}  // namespace rm46::timing
