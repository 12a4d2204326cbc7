#pragma once
// In-process API of the RM46L852 board simulator: load an ELF image as a flash programmer would,
// run it from the reset vector on an emulated Cortex-R5F (standing in for the R4F), and look at
// what it did: serial bytes, line settings, clocks, cycle-counter brackets, stop reason.
//
//   rm46::sim::Options o;                       // defaults: "r4f" timing, 16 MHz, 2e9 cycles
//   rm46::sim::Simulator s("build/firmware/rm46_bench.elf", o);   // throws LoadError
//   s.onEnter("main", [](rm46::sim::Simulator& s) { ... s.read32(0x08001500) ... });
//   rm46::sim::RunResult r = s.run();
//   r.exitStatus, s.serialBytes(), s.brackets(), s.report()
//
// A Simulator runs once; build a new one for another run.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cpu/exceptions.hpp"
#include "loader/elf_image.hpp"
#include "loader/symbol_table.hpp"
#include "peripherals/sci.hpp"
#include "report/brackets.hpp"
#include "serial/sinks.hpp"
#include "peripherals/faults.hpp"
#include "timing/model.hpp"

namespace rm46::sim {

// RAM holds this word at every aligned address at reset, so that code reading RAM it never wrote
// shows up; the hardware RAM initialisation replaces it with zeros.
inline constexpr uint32_t kRamPoison = 0xDEADBEEFu;

// Exit statuses of a run (the CLI exits with these).
inline constexpr int kExitOk = 0;             // the run-time's stop loop after main
inline constexpr int kExitException = 1;      // looping at or after an exception vector
inline constexpr int kExitBadInput = 2;       // image could not be loaded (LoadError); bad options
inline constexpr int kExitHang = 3;           // another branch-to-self, or the cycle budget spent
inline constexpr int kExitUnimplemented = 4;  // access to an address the board does not implement
inline constexpr int kExitEmulator = 5;       // the CPU emulator itself failed
inline constexpr int kExitStopped = 6;        // stopped by a callback (requestStop)
inline constexpr int kExitOutput = 7;         // an output (serial, trace, report, stderr) could not be written
inline constexpr int kExitInterrupted = 8;    // SIGINT or SIGTERM (interrupt()) ended the run
inline constexpr int kExitFailure = 9;        // the stop loop reached through abort() or exit(non-zero)
inline constexpr int kExitKilled = 10;        // a debugger killed the run (--gdb)
inline constexpr int kExitStall = 11;         // polling a register nothing will change, interrupts masked

enum class UnimplementedAccess : uint8_t {
  Error,    // report and stop the run (status 4)
  Warning,  // report, then behave as the chip: peripheral space reads 0 and ignores writes,
            // anywhere else a data/prefetch abort is taken
};

struct Options {
  std::string timing = "r4f";     // a name of timingModels() (board/models.hpp), as the command line
  timing::ParamOverrides timingParams;  // of the r4f model's parameters, by name; empty: its defaults
  double oscMHz = 16.0;           // OSCIN
  uint64_t maxCycles = 2'000'000'000ull;
  // true: an image that states the cycles its run needs (.rm46.run, ElfImage::cyclesNeeded) gets
  // that budget when it is the larger (the command line without --max-cycles); false: maxCycles.
  bool imageBudget = false;
  std::shared_ptr<SerialSink> serial;  // null: bytes are only captured (serialBytes())
  UnimplementedAccess unimplemented = UnimplementedAccess::Error;
  bool trace = false;        // print every executed instruction to traceOut
  std::FILE* traceOut = nullptr;  // null: stderr
  unsigned traceBracket = 0;      // from 1: trace only that bracket's instructions
  std::string traceFrom;          // a symbol: trace only the instructions of its calls
  bool timeSkip = true;      // skip ahead while the CPU polls a busy serial transmitter
  // Data accesses from a memory hook on every access (the reference the fast path is checked
  // against) instead of from the decoded instruction and the registers. Counts are the same.
  bool referenceTiming = false;
  // A plain run (no trace, observer or debugger) times whole translated blocks where it can tell
  // their cost exactly, and each instruction elsewhere
  // (board/blocks.hpp). false: every instruction, as the reference the block path is checked
  // against. Counts are the same.
  bool blockTiming = true;
  // Under r4f on the block path: every body taken from the memo is run instruction by instruction
  // as well and the two states compared; a difference stops the run (a check for the tests).
  bool checkBlockTiming = false;
  std::vector<Injection> inject;  // faults the board has, each from its start cycle on
  // Diagnostics (warnings) go here; default prints "rm46sim: warning: ..." on stderr.
  std::function<void(std::string_view)> onWarning;
};

struct Clocks {
  double oscHz = 0, gclkHz = 0, hclkHz = 0, vclkHz = 0;
};

enum class StopReason : uint8_t {
  Exit,           // stop loop of the run-time after main, transmitter drained
  ExceptionLoop,  // branch-to-self at an exception vector or in a handler of a taken exception
  SelfLoop,       // any other branch-to-self
  CycleLimit,     // Options::maxCycles reached
  Unimplemented,  // access to an unimplemented address (error mode)
  EmulatorError,  // the CPU emulator reported an error it cannot continue from
  Stopped,        // requestStop() from a callback
  OutputError,    // an output could not be written (requestStop with this reason)
  Interrupted,    // interrupt(), e.g. from a signal handler
  Failure,        // stop loop of the run-time reached through abort() or exit() with a non-zero code
  Killed,         // a debugger ended the run (Debugger::kill)
  Stall,          // polling a register that nothing will change, with IRQ and FIQ masked
};
std::string_view stopReasonName(StopReason r);
int exitStatusOf(StopReason r);

struct RunResult {
  StopReason reason = StopReason::EmulatorError;
  int exitStatus = kExitEmulator;
  std::string message;  // one line, names what happened and where
  uint32_t pc = 0;
  std::string symbol;   // symbol+offset of pc
  uint64_t cycles = 0;
  uint64_t instructions = 0;
};

// The performance monitor's registers as MRCs would read them now.
struct PmuRegisters {
  uint32_t pmcr = 0;        // PMCR, identification bits included (P and C read 0)
  uint32_t cntenset = 0;    // PMCNTENSET: bit 31 the cycle counter, bits 0..2 the event counters
  uint32_t ovsr = 0;        // PMOVSR
  uint32_t selr = 0;        // PMSELR
  uint32_t evtyper[3] = {};  // PMXEVTYPER of event counters 0..2 (each, not only the selected one)
  uint32_t evcntr[3] = {};   // PMXEVCNTR of event counters 0..2
  uint32_t ccntr = 0;       // PMCCNTR
  uint32_t userenr = 0;     // PMUSERENR
  uint32_t intenset = 0;    // PMINTENSET
};

// CP15 and VFP system registers as the program has left them.
struct SystemRegisters {
  PmuRegisters pmu;
  uint32_t sctlr = 0;     // c1, c0, 0
  uint32_t actlr = 0;     // c1, c0, 1 (bits 26, 27: ECC checking of the two RAM banks)
  uint32_t cpacr = 0;     // c1, c0, 2 (bits 20..23: access to cp10/cp11, the FPU)
  uint32_t tpidruro = 0;  // c13, c0, 3: the thread pointer
  uint32_t dfsr = 0, dfar = 0;  // c5, c0, 0 and c6, c0, 0: the last data abort's status and address
  uint32_t fpexc = 0;     // bit 30: FPU enabled
  uint32_t fpscr = 0;
};

class Simulator {
 public:
  // Loads the image; throws LoadError on bad input, std::invalid_argument on bad options (e.g.
  // unknown timing model).
  Simulator(const std::string& elfPath, Options opts = {});
  // Same from an image already in memory (name is used in messages).
  Simulator(std::span<const uint8_t> elf, std::string name, Options opts = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // --- before or during the run ---
  using Callback = std::function<void(Simulator&)>;
  // fn runs when execution reaches addr, before the instruction there executes. Several callbacks
  // per address are allowed. The symbol form throws std::invalid_argument for an unknown name.
  void onEnter(uint32_t addr, Callback fn);
  void onEnter(std::string_view symbol, Callback fn);
  // After every instruction (slow: only for profiles): pc, its timing decision.
  using InstrObserver = std::function<void(uint32_t pc, const timing::InstrTiming&)>;
  void setInstructionObserver(InstrObserver fn);
  // Ends the run after the current instruction with StopReason::Stopped.
  void requestStop(std::string why);
  void requestStop(StopReason reason, std::string why);
  // Ends the run at the next instruction boundary with StopReason::Interrupted. Safe to call from
  // a signal handler or another thread (it only sets a flag and asks the emulator to stop).
  void interrupt();

  // --- symbols ---
  std::optional<uint32_t> symbol(std::string_view name) const;  // address, Thumb bit cleared
  const Symbol* findSymbol(std::string_view name) const;
  const Symbol* symbolAt(uint32_t addr) const;  // the symbol containing addr, or nearest below
  std::string symbolize(uint32_t addr) const;   // "main+0x1c", or "0x0800abcd" if none
  const std::vector<Symbol>& symbols() const;
  const SymbolTable& symbolTable() const;
  const std::vector<Segment>& segments() const;
  uint32_t entry() const;

  // --- memory and registers (flash, RAM, VIM RAM; peripheral registers are not readable here) ---
  // read/write throw std::out_of_range naming the address when [addr, addr+n) is not all memory.
  void read(uint32_t addr, std::span<uint8_t> out) const;
  std::vector<uint8_t> read(uint32_t addr, size_t n) const;
  uint32_t read32(uint32_t addr) const;
  void write(uint32_t addr, std::span<const uint8_t> in);
  void write32(uint32_t addr, uint32_t value);
  void fill32(uint32_t addr, size_t bytes, uint32_t word);  // e.g. re-poison a stack region
  uint32_t reg(unsigned n) const;  // r0..r15 of the current mode
  uint32_t cpsr() const;
  SystemRegisters systemRegisters() const;
  // PMCCNTR reads `value` in the cycle of this call and counts on from there, as after an MCR to
  // it. From a callback that cycle is the one in which the instruction at the callback's address
  // issues, so a PMCCNTR read there returns exactly `value`.
  void setCycleCounter(uint32_t value);

  // --- the run ---
  RunResult run();
  bool finished() const;
  const RunResult& result() const;  // valid after run()

  // --- what happened ---
  const std::vector<uint8_t>& serialBytes() const;  // SCI/LIN TD bytes, in order
  std::string serialText() const;
  std::optional<LineSettings> lineSettings() const;  // of SCI/LIN once the transmitter has run
  Clocks clocks() const;                             // as programmed now
  const std::vector<Bracket>& brackets() const;  // named (function, pass, line) when the run ends
  // The brackets as the summaries show them: brackets() once the run has ended, during it those
  // complete so far, named on a copy.
  std::vector<Bracket> bracketsSoFar() const;
  bool bracketOpen() const;  // a first reading taken, the second not yet
  // During the run: the bracket being timed (its first reading), if any.
  std::optional<BracketRecorder::Open> openBracket() const;
  uint64_t cycles() const;        // the timing model's clock
  uint64_t instructions() const;  // executed instructions (a skipped poll loop counts none)
  double simulatedSeconds() const;  // cycles / GCLK, integrated over clock changes
  timing::TimingModel& timing();
  const timing::TimingModel& timing() const;
  const Options& options() const;  // maxCycles: the budget in force (the image's, if it asked for more)
  const std::string& imageName() const;    // as given to the constructor
  uint64_t skippedCycles() const;          // cycles skipped while polling (in cycles())
  uint64_t exceptionsTaken() const;
  uint64_t instructionsTimedByBlock() const;  // of instructions(): those the block path timed
  uint64_t instructionsFromMemo() const;       // of those: r4f block bodies applied from the memo
  const std::vector<std::string>& warnings() const;  // every warning of the run, in order

  // --- registers a caller sets up (board/calls.cpp)
  void setReg(unsigned n, uint32_t value);  // r0..r14
  uint32_t fpReg(unsigned n) const;         // s0..s31 as bits
  void setFpReg(unsigned n, uint32_t bits);

  nlohmann::json report() const;  // what --report writes
  // The multi-line run summary the CLI prints on stderr; verbose: every bracket's detail.
  std::string summary(bool verbose = false) const;

  struct Impl;

 private:
  friend class DebugFace;   // board/debug_face.hpp: the board as a debugger reaches it
  friend class CallRunner;  // board/call_runner.hpp: calls into the image after a stop
  std::unique_ptr<Impl> impl_;
};

}  // namespace rm46::sim
