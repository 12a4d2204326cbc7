#pragma once
// Inside of Simulator: the parts of the board and the run's hot state. Each part has its own
// interface (emulator, registers, bus, CP15 intercepts, exceptions, faults, brackets, trace,
// symbols); what is left here is the per-instruction hook, the slow path it sends flagged
// instructions down, the stop rules and the run loop.
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/blocks.hpp"
#include "board/board.hpp"
#include "board/call_state.hpp"
#include "board/debug_port.hpp"
#include "board/emulator.hpp"
#include "board/faults.hpp"
#include "board/models.hpp"
#include "board/simulator.hpp"
#include "bus/peripheral_bus.hpp"
#include "cpu/accesses.hpp"
#include "cpu/cp15.hpp"
#include "cpu/exceptions.hpp"
#include "cpu/instr.hpp"
#include "cpu/prechecks.hpp"
#include "cpu/registers.hpp"
#include "loader/elf_image.hpp"
#include "loader/symbol_table.hpp"
#include "memory_map.hpp"
#include "report/brackets.hpp"
#include "report/trace.hpp"

namespace rm46::sim {

// A timing model as the core runs it (the table is in core.cpp): its entry of timingModels(), how
// to make one, and the code hooks for its final class, plain and under a debugger; for a
// replayable model, the replaying wrapper and its hooks.
struct ModelKind {
  struct Hooks {
    void* plain = nullptr;
    void* debug = nullptr;
  };
  TimingModelInfo info;
  // Throws std::invalid_argument for overrides the model does not have or cannot take.
  std::unique_ptr<timing::TimingModel> (*make)(const timing::ParamOverrides& overrides);
  Hooks hooks;
  std::unique_ptr<timing::TimingModel> (*replay)(std::unique_ptr<timing::TimingModel> inner,
                                                 const timing::TimingModel& root);
  Hooks replayHooks;

  // Throws std::invalid_argument for a name not in the table.
  static const ModelKind& named(std::string_view name);
};

struct Simulator::Impl final : FaultTarget {
  Impl(Simulator& self, std::span<const uint8_t> elf, std::string name, Options o);

  // The emulator sample's steps (simulator.cpp).
  void mapMemories();
  void loadImage(std::span<const uint8_t> elf, const std::string& name);
  void installHooks();
  RunResult run();
  void begin();         // reset state of the CPU; the run's start
  RunResult finish();   // read back after the run's end
  // The brackets as summaries show them: finish()'s once it has named them, before that those
  // complete so far named on a copy.
  std::vector<Bracket> namedBrackets();
  std::optional<uint32_t> programWord(uint32_t addr);  // a word of flash or RAM, else nullopt

  // The run loop and the per-instruction hook (core.cpp).
  void runLoop(uint32_t start);  // from start (0: the reset vector); returns at the run's end, a
                                 // call's return, or a debugger's stop
  // Calls (calls.cpp).
  void closeHeldBack(uint32_t nextPc);
  void* codeHook(bool debug) const;  // hookCode for the model's final class (kind's hooks)
  // M: the model's class when it is final (its calls then inline), else TimingModel. Debug: the
  // variant a Debugger installs, which asks the DebugPort before every instruction.
  template <class M, bool Debug>
  static void hookCode(uc_engine*, uint64_t address, uint32_t size, void* user);
  static void hookMem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
  Instr* entryFor(uint32_t pc, uint32_t size);  // (inline, below: the hook's and the block path's)
  Instr* decodeSlow(uint32_t pc, uint32_t size, const uint8_t* mem, Instr* e, AccessPlan* p);
  void dataAccesses(uint32_t pc);
  void checkPlan();
  void slowPath(const Instr& d, uint32_t pc);
  void pmuAccess(const Instr& d, uint32_t pc);
  // The faults the R4 takes before executing d and the emulated R5 does not (prechecks.cpp): true
  // when one was taken instead of d.
  bool precheck(const Instr& d, uint32_t pc);
  void sctlrChanges(uint32_t value);
  bool fpuAccessible(uint32_t cpsr) const;
  void afterInstruction(uint32_t next);  // next: the address executed next
  void recordCall(const Instr& d, uint32_t pc);
  void forgetDecoded(uint32_t addr);
  void hostWrote(uint32_t addr, size_t n);
  void serialOut(uint8_t b);
  uint8_t* hostPtr(uint32_t addr, size_t n);

  void accessesAgain(uint32_t pc);  // the instruction at pc, in flight, runs again (DebugPort's Replay)

  // Stop rules (stops.cpp).
  void selfLoop(uint32_t pc);
  bool inExitLoop(uint32_t pc) const;
  void stopAtCycleLimit();
  void stalled(const std::string& poll, uint32_t pc);  // PeripheralBus::onStall
  // The clock has reached its deadline: the transmitters catch up (their bytes reach the sink when
  // their frames end, not at the firmware's next access), then the cycle budget is checked.
  void atDeadline();
  // What the firmware handed to the serial ports leaves the line. runClock: the board's clock
  // runs on until the last frame has gone (the program's end); else the frames are sent as the
  // line would send them and the clock stays at the stop.
  void drainSerial(bool runClock);

  // FaultTarget, and what the parts call back.
  uint32_t pc() const override { return curPc; }
  void takeException(ExceptionKind k, uint32_t faultPc, uint32_t faultAddr) override;
  void takeException(ExceptionKind k, uint32_t faultPc, uint32_t faultAddr, std::string_view cause);
  void prefetchAbort(uint32_t addr) override;
  void faultStatus(ExceptionKind k, uint32_t status, uint32_t addr) override {
    if (k == ExceptionKind::PrefetchAbort) cp15.prefetchAbort(status, addr);
    else cp15.dataAbort(status, addr);
  }
  void stop(StopReason r, std::string msg, uint32_t pc) override;
  void warn(std::string_view m) override;
  bool beforeFault(int intno, uc_err err) override {
    return !blocks || !blocks->active() || blocks->fault(intno, err);
  }

  Simulator& owner;
  Options opts;
  const ModelKind& kind;
  std::unique_ptr<timing::TimingModel> model;
  bool replaying = false;  // model is kind's replaying wrapper (CallRunner::replay())
  BoardClock clock;  // the one cycle budget, and the next cycle the hook has work at
  BoardContext ctx;
  std::unique_ptr<Board> board;
  ElfImage image;
  SymbolTable symbols;
  std::vector<std::pair<uint32_t, uint32_t>> exitRanges;
  struct ProgramEnd {
    bool abort = false;
    uint32_t code = 0;  // exit()'s argument
  };
  std::optional<ProgramEnd> programEnd;  // set on entry to exit() or abort()

  Emulator emu;
  Registers regs;
  PeripheralBus bus;
  Cp15 cp15;
  Exceptions exceptions;
  Faults faults;
  BracketRecorder brackets;
  std::unique_ptr<TraceWriter> trace;  // with Options::trace
  uc_hook codeHookHandle = 0;
  std::unique_ptr<DebugPort> debug;    // with a Debugger (board/debug_face.cpp)
  std::unique_ptr<BlockPath> blocks;   // the run started on the block path (board/blocks.hpp)

  // hot state
  static constexpr unsigned kMaxAccesses = 64;
  std::vector<Instr> flashCache, ramCache;  // per halfword, validated against the bits at every use
  // Beside them: the data accesses each one makes. Read only where the entry beside is valid, so
  // they are not initialised: calloc'd (the pages come on first use, not at start-up).
  struct Free {
    void operator()(AccessPlan* p) const { std::free(p); }
  };
  std::unique_ptr<AccessPlan[], Free> flashPlans, ramPlans;
  Instr scratchEntry;
  AccessPlan scratchPlan;
  const AccessPlan* plan = nullptr;  // of the instruction entryFor() returned last
  bool planned = true;               // accesses from the plans (else from the memory hook)
  Instr cur;
  uint32_t curPc = 0;
  uint32_t sctlr = 0;  // as the last write left it: which checks the decoded flags carry
  // The first address the alignment check found for the instruction at checkedPc (odd: none), for
  // dataAccesses() to take instead of reading the registers again.
  uint32_t checkedPc = 1, checkedAddr = 0;
  bool inFlight = false;
  bool slowEnd = false;
  bool stopping = false;
  std::atomic<bool> interrupted{false};  // interrupt(): set from a signal handler or another thread
  bool pendingResume = false;
  uint64_t instret = 0;
  timing::MemAccess acc[kMaxAccesses];
  unsigned nacc = 0;
  timing::MemAccess plannedAcc[kMaxAccesses];  // reference path: the plan's, to check against acc
  unsigned nplanned = 0;

  std::multimap<uint32_t, Callback> callbacks;
  InstrObserver observer;
  std::vector<std::string> warnings;
  std::vector<uint8_t> serial;
  RunResult res;
  bool ran = false;
  CallState calls;  // calls into the image (calls.cpp)
};

inline Instr* Simulator::Impl::entryFor(uint32_t pc, uint32_t size) {
  const uint8_t* mem;
  Instr* e;
  AccessPlan* p;
  if (pc - kFlashBase < kFlashSize) {
    mem = board->flash.data() + (pc - kFlashBase);
    e = &flashCache[(pc - kFlashBase) >> 1];
    p = &flashPlans[(pc - kFlashBase) >> 1];
  } else if (pc - kRamBase < kRamSize) {
    mem = board->ram.data() + (pc - kRamBase);
    e = &ramCache[(pc - kRamBase) >> 1];
    p = &ramPlans[(pc - kRamBase) >> 1];
  } else {
    return decodeSlow(pc, size, nullptr, &scratchEntry, &scratchPlan);
  }
  plan = p;
  if (e->size == size && instr::rawBits(mem, size, e->thumb) == e->raw) return e;
  return decodeSlow(pc, size, mem, e, p);
}

}  // namespace rm46::sim
