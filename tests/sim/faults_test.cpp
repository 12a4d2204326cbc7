// Faults the chip takes (alignment, divide by zero), unmodelled space touched page after page, and
// stops that leave characters in the transmitter: each run ends with its own reason, status and
// message, and the serial sink and the report hold everything the program handed to the port.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cpu/arm.hpp"
#include "util.hpp"

namespace rm46::sim::test {
namespace {

// Collects what reaches the sink, as a serial file would.
struct Capture final : SerialSink {
  std::string bytes;
  void put(uint8_t b) override { bytes.push_back(char(b)); }
};

struct FaultCase {
  const char* name;
  const char* program;
  UnimplementedAccess mode;
  uint64_t maxCycles;
  StopReason reason;
  int status;
  std::vector<const char*> message;  // all must appear in the stop message
  const char* serial;                // the whole text the program handed to the port
  const char* warning;               // must appear in some warning, or nullptr
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name << " (" << c.program << ")"; }

class FaultRuns : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultRuns, ReasonStatusMessageAndEveryByte) {
  const FaultCase& c = GetParam();
  std::vector<std::string> warnings;
  Options o = collecting(warnings);
  o.unimplemented = c.mode;
  o.maxCycles = c.maxCycles;
  auto sink = std::make_shared<Capture>();
  o.serial = sink;
  Simulator s(program(c.program), o);
  RunResult r = s.run();
  EXPECT_EQ(r.reason, c.reason) << r.message;
  EXPECT_EQ(r.exitStatus, c.status) << r.message;
  for (const char* m : c.message) EXPECT_NE(r.message.find(m), std::string::npos) << "'" << m << "' not in: " << r.message;
  EXPECT_EQ(sink->bytes, c.serial);
  nlohmann::json rep = s.report();
  EXPECT_EQ(rep["serial"]["text"], c.serial);
  EXPECT_EQ(rep["stop"]["exit_status"], c.status);
  if (c.warning) {
    bool seen = false;
    for (const auto& w : warnings) seen |= w.find(c.warning) != std::string::npos;
    EXPECT_TRUE(seen) << "no warning with '" << c.warning << "'";
  }
}

using U = UnimplementedAccess;
constexpr uint64_t kBudget = 2'000'000'000ull;

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultRuns,
    ::testing::Values(
        // every page warns, none runs the emulator out of mappings; the last one is reached
        FaultCase{"many_unmodelled_pages", "faults_pages", U::Warning, kBudget, StopReason::Exit, 0, {"stop loop"}, "",
                  "4-byte write of 0x0 to 0xf1387004"},
        FaultCase{"unmodelled_page_in_error_mode", "faults_pages", U::Error, kBudget, StopReason::Unimplemented, 4,
                  {"4-byte read of 0xf0000000"}, "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rm46::sim::test
