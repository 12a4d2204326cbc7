#include "timing/model.hpp"

namespace rm46::timing {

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
  return "?";
}

std::unique_ptr<TimingModel> makeModel(std::string_view name) {
  if (name == "simple") return makeSimpleModel();
  if (name == "r4f") return makeR4fModel();
  return nullptr;
}

}  // namespace rm46::timing
