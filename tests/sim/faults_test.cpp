// Faults the chip takes (alignment, divide by zero), unmodelled space touched page after page, and
// stops that leave characters in the transmitter: each run ends with its own reason, status and
// message, and the serial sink and the report hold everything the program handed to the port.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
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
  const char* timing = "simple";
  const char* stopAt = nullptr;      // a callback there asks the run to stop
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
  o.timing = c.timing;
  Simulator s(program(c.program), o);
  if (c.stopAt) s.onEnter(c.stopAt, [](Simulator& sim) { sim.requestStop("asked to stop"); });
  RunResult r = s.run();
  expectStop(r, c.reason, c.status, c.message);
  EXPECT_EQ(sink->bytes, c.serial);
  nlohmann::json rep = s.report();
  EXPECT_EQ(rep["serial"]["text"], c.serial);
  EXPECT_EQ(rep["stop"]["exit_status"], c.status);
  expectWarning(warnings, c.warning);
}

using U = UnimplementedAccess;
constexpr uint64_t kBudget = 2'000'000'000ull;
constexpr const char* kText = "printed before the stop\r\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultRuns,
    ::testing::Values(
        // no exception: unaligned accesses the chip makes, a condition that fails, a divide by 0 without DZ
        FaultCase{"unaligned_ldr", "faults_ldr", U::Error, kBudget, StopReason::Exit, 0, {"stop loop"}, kText, nullptr},
        FaultCase{"unaligned_ldrh_thumb", "faults_ldrh_thumb", U::Error, kBudget, StopReason::Exit, 0, {"stop loop"},
                  kText, nullptr},
        FaultCase{"ldm_condition_fails", "faults_ldmcond", U::Error, kBudget, StopReason::Exit, 0, {"stop loop"}, kText,
                  nullptr},
        FaultCase{"sdiv_by_zero_without_dz", "faults_sdiv_thumb", U::Error, kBudget, StopReason::Exit, 0, {"stop loop"},
                  kText, nullptr},
        FaultCase{"udiv_by_zero_without_dz", "faults_udiv_thumb", U::Error, kBudget, StopReason::Exit, 0, {"stop loop"},
                  kText, nullptr},
        // the exceptions the chip takes
        FaultCase{"ldm_unaligned", "faults_ldm", U::Error, kBudget, StopReason::ExceptionLoop, kExitException,
                  {"looping at 0x00000034 <dabort+0x8>", "data abort", "<fault>", "alignment fault, address 0x08000102"},
                  kText, nullptr},
        FaultCase{"ldrexb_odd_address", "faults_ldrexb", U::Error, kBudget, StopReason::Exit, 0, {"stop loop"}, kText,
                  nullptr},
        FaultCase{"srs_in_user_mode_is_undefined_first", "faults_srs_user", U::Error, kBudget,
                  StopReason::ExceptionLoop, kExitException, {"looping at 0x00000004", "undefined instruction", "<fault>"},
                  kText, nullptr},
        FaultCase{"vldr_fpu_off_is_undefined_first", "faults_vldr_fpu_off", U::Error, kBudget,
                  StopReason::ExceptionLoop, kExitException, {"looping at 0x00000004", "undefined instruction", "<fault>"},
                  kText, nullptr},
        FaultCase{"sdiv_by_zero_with_dz", "faults_sdiv_thumb_dz", U::Error, kBudget, StopReason::ExceptionLoop,
                  kExitException, {"looping at 0x00000004", "undefined instruction", "<fault>", "divide by zero"}, kText,
                  nullptr},
        // every page warns, none runs the emulator out of mappings; the last one is reached
        FaultCase{"many_unmodelled_pages", "faults_pages", U::Warning, kBudget, StopReason::Exit, 0, {"stop loop"}, "",
                  "4-byte write of 0x0 to 0xf1387004"},
        FaultCase{"unmodelled_page_in_error_mode", "faults_pages", U::Error, kBudget, StopReason::Unimplemented, 4,
                  {"4-byte read of 0xf0000000"}, "", nullptr},
        // the transmitter still holds the text's last characters at each of these stops
        FaultCase{"end_with_reset_wait_states", "faults_exit", U::Error, kBudget, StopReason::Exit, 0,
                  {"transmitter drained"}, kText, nullptr, "r4f"},
        FaultCase{"hang", "faults_hang", U::Error, kBudget, StopReason::SelfLoop, kExitHang, {"<stuck>"}, kText,
                  nullptr},
        FaultCase{"exception_loop", "faults_undef", U::Error, kBudget, StopReason::ExceptionLoop, kExitException,
                  {"undefined instruction", "<fault>"}, kText, nullptr},
        FaultCase{"unimplemented_access", "faults_unimpl", U::Error, kBudget, StopReason::Unimplemented,
                  kExitUnimplemented, {"read of 0xfffffc00"}, kText, nullptr},
        FaultCase{"stop_on_request", "faults_stop", U::Error, kBudget, StopReason::Stopped, kExitStopped,
                  {"asked to stop"}, kText, nullptr, "simple", "printed"},
        // 8N2 frames of 11 bits at 128 cycles a bit (BRS 3, VCLK = GCLK / 2): 1408 cycles each. By
        // cycle 2500 the first has gone, the second is on the line and the third waits in TD;
        // the program waits for TXRDY before the fourth.
        FaultCase{"cycle_budget", "faults_stop", U::Error, 2500, StopReason::CycleLimit, kExitHang,
                  {"cycle budget of 2500"}, "pri", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The handler's view of a fault: mode, ARM state, return address, and for the aborts the fault
// status and address registers as its MRCs read them (r10, r11) and as the API shows DFSR/DFAR:
// status 0b00001 for an alignment fault, 0b01000 for the external abort of an access to nothing,
// 0b01101 for a permission fault (a fetch from execute-never space), WnR (bit 11) for a write (the
// PMSA fault status encodings of the architecture reference).
struct EntryCase {
  const char* name;
  const char* program;
  uint32_t mode;
  int32_t lrFromFault;  // LR - address of `fault` (a fetch: LR - the address fetched)
  uint32_t fsr;         // DFSR (IFSR for a fetch); 0: an undefined instruction (not checked)
  uint32_t far;         // DFAR (IFAR for a fetch)
  UnimplementedAccess unimplemented = UnimplementedAccess::Error;
  bool fetch = false;   // a prefetch abort
  bool farFromFault = false;  // far is the distance from `fault` (a literal's address)
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name << " (" << c.program << ")"; }

class FaultEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(FaultEntry, HandlerSeesTheFault) {
  const EntryCase& c = GetParam();
  std::vector<std::string> warnings;
  Options o = collecting(warnings);
  o.unimplemented = c.unimplemented;
  Simulator s(program(c.program), o);
  RunResult r = s.run();
  ASSERT_EQ(r.reason, StopReason::ExceptionLoop) << r.message;
  const uint32_t far = c.farFromFault ? *s.symbol("fault") + c.far : c.far;
  EXPECT_EQ(s.cpsr() & arm::kPsrModeMask, c.mode);
  EXPECT_EQ(s.cpsr() & arm::kPsrT, 0u) << "handlers run in ARM state";
  EXPECT_EQ(s.reg(14), (c.fetch ? far : *s.symbol("fault")) + c.lrFromFault);
  EXPECT_EQ(s.exceptionsTaken(), 1u);
  if (c.fsr) {
    EXPECT_EQ(r.pc, *s.symbol(c.fetch ? "pabort" : "dabort") + 8) << "the handler read both registers";
    EXPECT_EQ(s.reg(10), c.fsr) << "status read by the handler";
    EXPECT_EQ(s.reg(11), far) << "address read by the handler";
    if (!c.fetch) {
      SystemRegisters sr = s.systemRegisters();
      EXPECT_EQ(sr.dfsr, c.fsr);
      EXPECT_EQ(sr.dfar, far);
    }
    EXPECT_NE(r.message.find(fmt::format("address 0x{:08x}", far)), std::string::npos) << r.message;
  }
}

constexpr uint32_t kRead = 0x001, kWrite = 0x801, kExternalRead = 0x008, kExternalWrite = 0x808, kPermission = 0x00D;
constexpr UnimplementedAccess kWarn = UnimplementedAccess::Warning;

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultEntry,
    ::testing::Values(EntryCase{"ldm_from_base_plus_2", "faults_ldm", arm::kAbt, 8, kRead, 0x08000102},
                      EntryCase{"push_below_odd_sp", "faults_push", arm::kAbt, 8, kWrite, 0x08000ff6},
                      EntryCase{"ldrd_offset_2", "faults_ldrd", arm::kAbt, 8, kRead, 0x08000102},
                      EntryCase{"strd_thumb_negative_offset", "faults_strd_thumb", arm::kAbt, 8, kWrite, 0x080000fe},
                      EntryCase{"pop_thumb_odd_sp", "faults_pop_thumb", arm::kAbt, 8, kRead, 0x08000ffa},
                      EntryCase{"vldr_fpu_on", "faults_vldr", arm::kAbt, 8, kRead, 0x08000102},
                      EntryCase{"ldr_with_sctlr_a", "faults_ldr_strict", arm::kAbt, 8, kRead, 0x08000101},
                      EntryCase{"ldrh_thumb_with_sctlr_a", "faults_ldrh_thumb_strict", arm::kAbt, 8, kRead, 0x08000101},
                      // a literal's address is known when the instruction is decoded: checked all the same
                      EntryCase{"ldr_literal_with_sctlr_a", "faults_ldr_literal_strict", arm::kAbt, 8, kRead, 9,
                                UnimplementedAccess::Error, false, true},
                      EntryCase{"ldrd_literal", "faults_ldrd_literal", arm::kAbt, 8, kRead, 5, UnimplementedAccess::Error,
                                false, true},
                      EntryCase{"ldrex_half_word", "faults_ldrex", arm::kAbt, 8, kRead, 0x08000102},
                      EntryCase{"strexh_odd", "faults_strexh", arm::kAbt, 8, kWrite, 0x08000101},
                      EntryCase{"ldrexd_word_not_doubleword", "faults_ldrexd", arm::kAbt, 8, kRead, 0x08000104},
                      EntryCase{"strex_monitor_closed", "faults_strex_closed", arm::kAbt, 8, kWrite, 0x08000102},
                      EntryCase{"ldrex_thumb_offset", "faults_ldrex_thumb", arm::kAbt, 8, kRead, 0x08000106},
                      EntryCase{"strexd_thumb", "faults_strexd_thumb", arm::kAbt, 8, kWrite, 0x08000104},
                      EntryCase{"srs_at_irq_sp", "faults_srs", arm::kAbt, 8, kWrite, 0x08000ff6},
                      EntryCase{"srs_thumb", "faults_srs_thumb", arm::kAbt, 8, kWrite, 0x08000ffe},
                      EntryCase{"rfe", "faults_rfe", arm::kAbt, 8, kRead, 0x08000102},
                      EntryCase{"rfe_thumb_decrement_before", "faults_rfe_thumb", arm::kAbt, 8, kRead, 0x080000fe},
                      // the board's own aborts, with --unimplemented warning
                      EntryCase{"flash_write", "faults_flashwrite", arm::kAbt, 8, kExternalWrite, 0x100, kWarn},
                      EntryCase{"read_of_nothing", "faults_nomemory", arm::kAbt, 8, kExternalRead, 0x30000004, kWarn},
                      EntryCase{"fetch_from_nothing", "faults_nomemory_fetch", arm::kAbt, 4, kExternalRead, 0x30000000, kWarn,
                                true},
                      EntryCase{"fetch_from_execute_never", "faults_xn_fetch", arm::kAbt, 4, kPermission, 0xFF000000, kWarn,
                                true},
                      // a 32-bit Thumb instruction: the handler returns past its 4 bytes
                      EntryCase{"sdiv_thumb_with_dz", "faults_sdiv_thumb_dz", arm::kUnd, 4, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte reaches the sink when its frame has left the line, while the program runs on without
// touching the port again (a terminal sees the output live, not at the stop).
TEST(SerialLive, BytesReachTheSinkWhileTheProgramRunsOn) {
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
  Options o = simple();
  o.onWarning = [](std::string_view) {};
  o.maxCycles = 2'000'000;
  auto sink = std::make_shared<Capture>();
  o.serial = sink;
  Simulator s(program("chatty_spin"), o);
  size_t atFirstSpin = 0, before = 0;
  bool first = true;
  s.onEnter("spin", [&](Simulator&) {
    if (first) atFirstSpin = sink->bytes.size();
    first = false;
    before = sink->bytes.size();
  });
  RunResult r = s.run();
  EXPECT_EQ(r.reason, StopReason::CycleLimit) << r.message;
  EXPECT_LT(atFirstSpin, line.size()) << "the last frames are still on the line when the loop begins";
  EXPECT_EQ(before, line.size()) << "every byte arrived before the stop";
  EXPECT_EQ(sink->bytes, line);
}

// The same through the command line: the exit status, the summary on stderr, and the serial file
// and the report written, with everything the program printed.
struct CliCase {
  const char* name;
  const char* program;
  const char* options;
  int status;
  const char* reason;  // the report's stop reason
  const char* err;     // must appear on stderr
  const char* serial;
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name << " (" << c.program << ")"; }

class FaultCli : public ::testing::TestWithParam<CliCase> {};

TEST_P(FaultCli, StatusSummarySerialFileAndReport) {
  const CliCase& c = GetParam();
  namespace fs = std::filesystem;
  std::string dir = (fs::temp_directory_path() / fmt::format("rm46sim-faults-{}-{}", getpid(), c.name)).string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string cmd = fmt::format("'{}' --timing simple {} --serial '{}/serial' --report '{}/report.json' '{}' 2>'{}/stderr'",
                                RM46SIM_CLI, c.options, dir, dir, program(c.program), dir);
  int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st)) << "rm46sim did not exit: " << st;
  EXPECT_EQ(WEXITSTATUS(st), c.status);
  std::string err = slurp(dir + "/stderr");
  EXPECT_NE(err.find(c.err), std::string::npos) << err.substr(0, 2000);
  EXPECT_NE(err.find("  serial: "), std::string::npos) << "no summary";
  EXPECT_EQ(slurp(dir + "/serial"), c.serial);
  nlohmann::json rep = nlohmann::json::parse(slurp(dir + "/report.json"));
  EXPECT_EQ(rep["stop"]["reason"], c.reason);
  EXPECT_EQ(rep["serial"]["text"], c.serial);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultCli,
    ::testing::Values(
        CliCase{"many_unmodelled_pages", "faults_pages", "--unimplemented warning", 0, "exit", "warnings: 10000", ""},
        CliCase{"hang", "faults_hang", "", kExitHang, "hang", "<stuck>", kText},
        CliCase{"alignment_fault", "faults_push", "", kExitException, "exception",
                "<fault> (alignment fault, address 0x08000ff6)", kText},
        CliCase{"divide_by_zero", "faults_sdiv_thumb_dz", "", kExitException, "exception",
                "(divide by zero with SCTLR.DZ set)", kText},
        CliCase{"cycle_budget", "faults_stop", "--max-cycles 2500", kExitHang, "cycle-limit", "cycle budget", "pri"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rm46::sim::test
