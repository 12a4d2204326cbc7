#pragma once
// The timing models a run can use, in one table (board/core.cpp, beside the hook each one runs
// under): the name the options give, a line for help texts, and whether calls started from one
// saved state replay through it (timing/r4f/replay.hpp). The run command, the sweep and the core
// all read it.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "timing/model.hpp"

namespace rm46::sim {

struct TimingModelInfo {
  std::string_view name;
  std::string_view summary;  // e.g. "Cortex-R4F pipeline"
  bool replayable;           // CallRunner::replay() replays its calls
};

std::span<const TimingModelInfo> timingModels();
// The model of that name, or nullptr.
const TimingModelInfo* findTimingModel(std::string_view name);
// A fresh model of that name, with these parameter overrides; throws std::invalid_argument naming
// the models there are, or the override it cannot take.
std::unique_ptr<timing::TimingModel> makeTimingModel(std::string_view name, const timing::ParamOverrides& overrides = {});
// "r4f (Cortex-R4F pipeline) or simple (...)", for help texts.
std::string timingModelChoices();

}  // namespace rm46::sim
