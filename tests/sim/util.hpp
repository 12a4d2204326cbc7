#pragma once
// Shared bits of the simulator tests: where the assembled programs are, options that select the
// simple timing model (one cycle per instruction, plus flash wait states) and collect warnings, a
// file read whole, and the checks of a stop and of a warning that several tables share.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "board/simulator.hpp"

namespace rm46::sim::test {

inline std::string program(const std::string& name) { return std::string(RM46_SIM_PROGRAMS) + "/" + name + ".elf"; }

// A file's whole content; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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

// The run stopped for `reason` with `status`, and its message holds every one of `message`.
inline void expectStop(const RunResult& r, StopReason reason, int status, const std::vector<const char*>& message) {
  EXPECT_EQ(r.reason, reason) << r.message;
  EXPECT_EQ(r.exitStatus, status) << r.message;
  for (const char* m : message) EXPECT_NE(r.message.find(m), std::string::npos) << "'" << m << "' not in: " << r.message;
}

// Some warning holds `text`; nothing is checked when `text` is null.
inline void expectWarning(const std::vector<std::string>& warnings, const char* text) {
  if (!text) return;
  bool seen = false;
  for (const auto& w : warnings) seen |= w.find(text) != std::string::npos;
  EXPECT_TRUE(seen) << "no warning with '" << text << "'";
}

}  // namespace rm46::sim::test
