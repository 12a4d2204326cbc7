// Every way a run ends: its stop reason, exit status and a message naming what and where; and the
// exception entry the firmware's handlers would see (mode, return address).
#include <gtest/gtest.h>

#include <functional>

#include "cpu/arm.hpp"
#include "util.hpp"

namespace rm46::sim::test {
namespace {

// One row of the table below. The fields program, mode and maxCycles drive the run; those from
// reason on are what it must end with. Rows are filled by position, so a field added anywhere but
// at the end shifts the values after it.
struct StopCase {
  const char* name;
  const char* program;
  UnimplementedAccess mode;
  uint64_t maxCycles;
  StopReason reason;
  int status;
  std::vector<const char*> message;  // all must appear in the stop message
  uint32_t cpuMode;                  // 0: not checked
  // The offset depends on the exception and the instruction set: 4 after an undefined ARM
  // instruction, 2 after an undefined Thumb one, 8 after a load that takes a data abort.
  int32_t lrFromFault;               // LR - address of `fault` (or of the fetch address for pabt)
  const char* warning;               // must appear in some warning, or nullptr
};

// googletest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes, so it has to stay in the namespace of StopCase.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name << " (" << c.program << ")"; }

class Stops : public ::testing::TestWithParam<StopCase> {};

// Runs one row to its end, then compares the stop, the processor state left by the exception
// entry, and the warnings. The state can be read after run() because an exception row ends inside
// its handler's loop, with the banked LR still in view.
TEST_P(Stops, ReasonStatusAndMessage) {
  const StopCase& c = GetParam();
  std::vector<std::string> warnings;
  Options o = collecting(warnings);
  o.unimplemented = c.mode;
  o.maxCycles = c.maxCycles;
  Simulator s(program(c.program), o);
  RunResult r = s.run();
  expectStop(r, c.reason, c.status, c.message);
  if (c.cpuMode) {
    EXPECT_EQ(s.cpsr() & arm::kPsrModeMask, c.cpuMode);
    EXPECT_EQ(s.cpsr() & arm::kPsrT, 0u) << "handlers run in ARM state";
    // Taking an exception masks IRQ whatever its kind, so this holds for undefined, supervisor and
    // abort entries alike.
    EXPECT_NE(s.cpsr() & arm::kPsrI, 0u);
    // A prefetch abort returns relative to the address that could not be fetched, not to the
    // branch that led there: LR is 0x20000000 + 4. The row's name selects this base, so renaming a
    // pabt row changes the check. The other exception rows need a label `fault` in their program.
    // The row pabt_error names no mode and does not get here.
    uint32_t base = std::string(c.name).starts_with("pabt") ? 0x20000000u : *s.symbol("fault");
    EXPECT_EQ(s.reg(14), base + c.lrFromFault);
  }
  // Rows with a null warning pass here without a check, so an unexpected warning does not fail
  // them.
  expectWarning(warnings, c.warning);
}

using U = UnimplementedAccess;
// Large enough that the rows using it end for a reason of their own. The rows that expect
// StopReason::CycleLimit give 1,000,000 or 100,000 instead, which also keeps them short.
constexpr uint64_t kBudget = 2'000'000'000ull;

// Some programs appear twice to show what the mode changes. With U::Error, stop_dabt ends at the
// access itself with status 4; with U::Warning the same read is reported, the data abort is taken
// and the run ends in the handler's loop with status 1. The row names become test names, so they
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AllStops, Stops,
    ::testing::Values(
        StopCase{"exit", "hello", U::Error, kBudget, StopReason::Exit, 0, {"stop loop", "C$$EXIT"}, 0, 0, nullptr},
        StopCase{"undefined", "stop_undef", U::Error, kBudget, StopReason::ExceptionLoop, 1,
                 {"undefined instruction", "<fault>", "0x00000004"}, arm::kUnd, 4, nullptr},
        StopCase{"undefined_thumb", "stop_thumbundef", U::Error, kBudget, StopReason::ExceptionLoop, 1,
                 {"undefined instruction", "<fault>"}, arm::kUnd, 2, nullptr},
        StopCase{"pmu_in_user_mode", "stop_pmuuser", U::Error, kBudget, StopReason::ExceptionLoop, 1,
                 {"undefined instruction", "<fault>"}, arm::kUnd, 4, nullptr},
        StopCase{"arm_state_divide", "stop_sdiv", U::Error, kBudget, StopReason::ExceptionLoop, 1,
                 {"undefined instruction", "<fault>"}, arm::kUnd, 4, nullptr},
        StopCase{"wfi", "stop_wfi", U::Error, kBudget, StopReason::SelfLoop, 3, {"WFI", "<sleep>"}, 0, 0, nullptr},
        StopCase{"svc", "stop_svc", U::Error, kBudget, StopReason::ExceptionLoop, 1,
                 {"supervisor call", "<fault>", "0x00000008"}, arm::kSvc, 4, nullptr},
        StopCase{"pabt", "stop_pabt", U::Warning, kBudget, StopReason::ExceptionLoop, 1,
                 {"prefetch abort", "0x20000000", "0x0000000c"}, arm::kAbt, 4, "instruction fetch from 0x20000000"},
        StopCase{"pabt_error", "stop_pabt", U::Error, kBudget, StopReason::Unimplemented, 4,
                 {"instruction fetch from 0x20000000", "<fault>"}, 0, 0, nullptr},
        StopCase{"dabt", "stop_dabt", U::Warning, kBudget, StopReason::ExceptionLoop, 1,
                 {"data abort", "<fault>", "0x20000010", "0x00000010"}, arm::kAbt, 8, "read of 0x20000010"},
        StopCase{"dabt_error", "stop_dabt", U::Error, kBudget, StopReason::Unimplemented, 4,
                 {"read of 0x20000010", "<fault>"}, 0, 0, nullptr},
        StopCase{"hang", "stop_hang", U::Error, kBudget, StopReason::SelfLoop, 3, {"branch to itself", "<stuck>"}, 0, 0,
                 nullptr},
        StopCase{"poll", "stop_poll", U::Error, 1'000'000, StopReason::CycleLimit, 3,
                 {"cycle budget of 1000000", "wait_src2", "polling SYS1 CSVSTAT (0xffffff54)"}, 0, 0, nullptr},
        StopCase{"budget", "stop_spin", U::Error, 100'000, StopReason::CycleLimit, 3,
                 {"cycle budget of 100000", "spin", "--max-cycles N sets the budget"}, 0, 0, nullptr},
        // a flag that nothing on the board sets, and no interrupt could: at once, long before the budget
        StopCase{"stall", "stop_stall", U::Error, kBudget, StopReason::Stall, kExitStall,
                 {"stalled, polling SCI/LIN FLR (0xfff7e41c) from", "<wait_rx>", "IRQ and FIQ are masked"}, 0, 0,
                 nullptr},
        StopCase{"poll_with_an_interrupt_unmasked", "stop_stall_unmasked", U::Error, 1'000'000, StopReason::CycleLimit,
                 kExitHang, {"cycle budget of 1000000", "<wait_rx>", "polling SCI/LIN FLR"}, 0, 0, nullptr},
        StopCase{"unimplemented", "stop_unimpl", U::Error, kBudget, StopReason::Unimplemented, 4,
                 {"does not implement", "read of 0xfffffc00", "<fault>"}, 0, 0, nullptr},
        StopCase{"unimplemented_warning", "stop_unimpl", U::Warning, kBudget, StopReason::Exit, 0, {"stop loop"}, 0, 0,
                 "read of 0xfffffc00 by the instruction at 0x"},
        StopCase{"unimplemented_beside_a_frame", "stop_gap", U::Error, kBudget, StopReason::Unimplemented, 4,
                 {"4-byte write of 0x44 to 0xfff7e300", "<fault>"}, 0, 0, nullptr},
        StopCase{"reserved_offset", "stop_reserved", U::Error, kBudget, StopReason::Exit, 0, {"stop loop"}, 0, 0,
                 "reserved offset 0x84 in the SCI/LIN frame"},
        StopCase{"exit_zero", "stop_exitzero", U::Error, kBudget, StopReason::Exit, 0, {"stop loop", "<exit+0x4>"}, 0, 0,
                 nullptr},
        StopCase{"exit_non_zero", "stop_exitcode", U::Error, kBudget, StopReason::Failure, kExitFailure,
                 {"program ended by exit(3)", "<exit+0x4>"}, 0, 0, nullptr},
        StopCase{"abort", "stop_abort", U::Error, kBudget, StopReason::Failure, kExitFailure,
                 {"program ended by abort()", "<abort+0x4>"}, 0, 0, nullptr},
        // one routine for both, as in the benchmark's run-time: the code decides
        StopCase{"exit_and_abort_one_routine", "stop_aliased", U::Error, kBudget, StopReason::Failure, kExitFailure,
                 {"program ended by exit(1)"}, 0, 0, nullptr},
        StopCase{"vector_without_exception", "stop_vectorhang", U::Error, kBudget, StopReason::SelfLoop, kExitHang,
                 {"branch to itself at 0x00000014", "vector table, with no exception taken"}, 0, 0, nullptr},
        StopCase{"flash_write", "stop_flashwrite", U::Error, kBudget, StopReason::Unimplemented, 4,
                 {"flash is read-only", "0x00001000", "<fault>"}, 0, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A register read once just before a hang is not a poll: the message must not blame it.
TEST(Stops, SingleReadBeforeAHangIsNotCalledPolling) {
  std::vector<std::string> warnings;
  Simulator s(program("stop_readhang"), collecting(warnings));
  RunResult r = s.run();
  EXPECT_EQ(r.reason, StopReason::SelfLoop);
  // The message is checked both ways: the label of the loop must be there, and the word used for a
  // polled register must not.
  EXPECT_NE(r.message.find("<stuck>"), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find("polling"), std::string::npos) << r.message;
}

TEST(Stops, ReservedOffsetWarnsOnce) {
  std::vector<std::string> warnings;
  Simulator s(program("stop_reserved"), collecting(warnings));
  s.run();
  // The table's reserved_offset row is satisfied by one matching warning or by several; counting
  // them here is what shows that the warning is not repeated.
  int n = 0;
  for (const auto& w : warnings) n += w.find("reserved offset 0x84") != std::string::npos;
  EXPECT_EQ(n, 1);
}

TEST(Stops, CallbackCanStopTheRun) {
  std::vector<std::string> warnings;
  Simulator s(program("hello"), collecting(warnings));
  // Captured by reference, so it must outlive the run. It tells a callback that was not called
  // apart from a stop request that had no effect.
  bool entered = false;
  s.onEnter("C$$EXIT", [&](Simulator& sim) {
    entered = true;
    sim.requestStop("seen the end");
  });
  RunResult r = s.run();
  EXPECT_TRUE(entered);
  // Without the callback, hello ends as StopReason::Exit with status 0, as the table's first row
  // shows. A different reason and status therefore prove that the request ended the run.
  EXPECT_EQ(r.reason, StopReason::Stopped);
  EXPECT_EQ(r.exitStatus, 6);  // the documented status of a stop on request
  EXPECT_EQ(r.message, "seen the end");
  // The stop takes effect at the symbol itself: the program counter has not moved past the address
  // that triggered the callback.
  EXPECT_EQ(r.pc, *s.symbol("C$$EXIT"));
}

}  // namespace
}  // namespace rm46::sim::test
