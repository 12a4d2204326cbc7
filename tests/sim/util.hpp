#pragma once
// Shared bits of the simulator tests: where the assembled programs are, options that select the
// simple timing model (one cycle per instruction, plus flash wait states) and collect warnings.
#include <memory>
#include <string>
#include <vector>

#include "board/simulator.hpp"

namespace rm46::sim::test {

inline std::string program(const std::string& name) { return std::string(RM46_SIM_PROGRAMS) + "/" + name + ".elf"; }

struct Run {
  std::vector<std::string> warnings;
  std::unique_ptr<Simulator> sim;
  RunResult result;
};

// The tests' expectations count cycles of the simple model.
inline Options simple() {
  Options o;
  o.timing = "simple";
  return o;
}

inline Options collecting(std::vector<std::string>& warnings) {
  Options o = simple();
  o.onWarning = [&warnings](std::string_view m) { warnings.emplace_back(m); };
  return o;
}

}  // namespace rm46::sim::test
