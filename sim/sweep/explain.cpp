/*
 * Times one argument as a cold call in a Caller of its own, with an observer adding up each
 * instruction's stall under its cause, then words the figures as one line of text, largest cause
 * first.
 */
#include "sweep/explain.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

namespace rm46::sweep {

Explained explainOne(const Config& c, uint32_t arg) {
  Config alone = c;
  alone.replay = false;  // the model's own account of every instruction
  Caller caller(alone);
  Explained e;
  e.arg = arg;
  bool first = true;
  // Set only after the Caller is built: its constructor has already run the boot, so the observer
  // sees no instruction of that.
  caller.simulator().setInstructionObserver([&](uint32_t, const timing::InstrTiming& t) {
    // The first instruction's stall lies before its issue, where the call's count starts.
    if (!first) e.stall[static_cast<unsigned>(t.cause)] += t.stall;
    first = false;
  });
  Caller::Out out = caller.call(arg, true);
  caller.simulator().setInstructionObserver(nullptr);
  if (!out.returned)
    throw std::runtime_error(fmt::format("the call {}(0x{:08X}) {}", c.routine->name, arg, out.message));
  e.cycles = out.cycles;
  e.instructions = out.instructions;
  // Index 0 is left out here and in describe(), so the causes it lists add up to stallCycles.
  for (unsigned k = 1; k < timing::kStallCauses; ++k) e.stallCycles += e.stall[k];
  return e;
}

std::string describe(const Explained& e) {
  std::vector<unsigned> order;
  for (unsigned k = 1; k < timing::kStallCauses; ++k)
    if (e.stall[k]) order.push_back(k);
  // Stable, so causes with equal stalls keep the order of their numbers and the text is
  // repeatable.
  std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return e.stall[a] > e.stall[b]; });
  std::string causes;
  for (unsigned k : order)
    causes += fmt::format("{}{} {}", causes.empty() ? "" : ", ",
                          timing::stallCauseName(static_cast<timing::StallCause>(k)), e.stall[k]);
  return fmt::format("0x{:08X} ({:g}): {} cycles, {} instructions, {} stall cycles{}", e.arg,
                     std::bit_cast<float>(e.arg), e.cycles, e.instructions, e.stallCycles,
                     causes.empty() ? "" : " (" + causes + ")");
}

}  // namespace rm46::sweep
