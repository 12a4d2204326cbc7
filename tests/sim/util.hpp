#pragma once
// Shared bits of the simulator tests: where the assembled programs are, options that collect
// warnings instead of printing them.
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

inline Options collecting(std::vector<std::string>& warnings) {
  Options o;
  o.onWarning = [&warnings](std::string_view m) { warnings.emplace_back(m); };
  return o;
}

}  // namespace rm46::sim::test
