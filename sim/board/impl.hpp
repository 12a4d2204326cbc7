#pragma once
// Inside of Simulator: the emulator, its hooks and the run's bookkeeping.
#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/board.hpp"
#include "board/simulator.hpp"
#include "cpu/arm.hpp"
#include "cpu/pmu.hpp"
#include "loader/elf_image.hpp"

namespace rm46::sim {

struct Simulator::Impl {
  Impl(Simulator& self, std::span<const uint8_t> elf, std::string name, Options o);
  ~Impl();

  // Per-address decode cache: validated against the raw bits at every use.
  struct DecodeEntry {
    uint32_t raw = 0;
    uint8_t size = 0;  // 0: empty
    uint8_t thumb = 0;
    uint8_t flags = 0;
    uint8_t pad = 0;
  };
  static constexpr uint8_t kFlagPmu = 1, kFlagSelfLoop = 2, kFlagCallback = 4, kFlagMidr = 8, kFlagWfi = 16,
                           kFlagNotOnR4 = 32, kFlagActlr = 64;
  static constexpr unsigned kMaxAccesses = 64;

  struct View : timing::CpuView {
    Impl* s = nullptr;
    uint32_t reg(unsigned n) const override;
    uint32_t cpsr() const override;
    uint32_t fpscr() const override;
  };

  struct PageInfo {
    uint32_t base = 0;
    Impl* s = nullptr;
    bool unimplemented = false;
  };

  struct TakenException {
    ExceptionKind kind;
    uint32_t pc;    // the instruction that caused it
    uint32_t addr;  // faulting address of an abort
    uint64_t cycle;
  };

  struct LastRead {
    bool valid = false;
    uint32_t pc = 0, addr = 0, value = 0;
    uint64_t instr = 0;
    unsigned turns = 0;  // consecutive identical polls before this one
    Peripheral* frame = nullptr;
  };

  struct Fault {
    bool pending = false;
    int type = 0;
    uint32_t addr = 0;
    unsigned size = 0;
    uint32_t value = 0;
  };

  // set-up
  void setUpEmulator();
  void mapPage(uint32_t page, bool unimplemented);

  // hooks
  // M: the model's class when it is final (its calls then inline), else TimingModel.
  template <class M>
  static void hookCode(uc_engine*, uint64_t address, uint32_t size, void* user);
  static void hookMem(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
  static bool hookUnmapped(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
  static bool hookProt(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
  static void hookIntr(uc_engine*, uint32_t intno, void* user);
  static uint64_t mmioRead(uc_engine*, uint64_t offset, unsigned size, void* user);
  static void mmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user);

  DecodeEntry* entryFor(uint32_t pc, uint32_t size);
  DecodeEntry* decodeSlow(uint32_t pc, uint32_t size, const uint8_t* mem, DecodeEntry* e);
  void slowPath(const DecodeEntry& d, uint32_t pc);
  void pmuAccess(const DecodeEntry& d, uint32_t pc);
  void actlrAccess(const DecodeEntry& d, uint32_t pc);
  void mrcResult(const arm::Cp15Op& op, uint32_t v, uint32_t cpsr);
  uint32_t mcrOperand(const arm::Cp15Op& op, const DecodeEntry& d, uint32_t pc) const;
  uint32_t cp15(uint8_t crn, uint8_t crm, uint8_t opc1, uint8_t opc2) const;
  bool conditionHolds(const DecodeEntry& d, uint32_t cpsr) const;
  void skipInstruction(const DecodeEntry& d, uint32_t pc);
  void cycleCounterRead(uint32_t v, uint32_t pc);
  uint32_t linkRegister() const;
  void touchFlash(uint32_t addr, bool fetch);
  void selfLoop(uint32_t pc);
  bool inExitLoop(uint32_t pc) const;
  void stopAtCycleLimit();
  void stop(StopReason r, std::string msg, uint32_t pc);
  void applySkip();
  void afterInstruction();
  void traceLine(const timing::InstrTiming& t);
  uint32_t lastCompletedPc() const;

  // peripherals
  uint32_t peripheralRead(uint32_t addr, unsigned size, bool unimpl);
  void peripheralWrite(uint32_t addr, unsigned size, uint32_t value, bool unimpl);
  Peripheral* frameFor(uint32_t addr, unsigned size, bool write, uint32_t value);
  void unimplemented(uint32_t addr, unsigned size, bool write, uint32_t value);
  void reserved(Peripheral* p, uint32_t addr, bool write);
  std::string regLabel(Peripheral* p, uint32_t addr) const;
  std::string polledRegister() const;

  // exceptions and the run
  void takeException(ExceptionKind k, uint32_t faultPc, uint32_t faultAddr);
  bool handleEmulatorError(uc_err e, uint32_t pc);
  RunResult run();

  void hostWrote(uint32_t addr, size_t n);
  void serialOut(uint8_t b);
  void warn(std::string_view m);
  const Symbol* findSymbol(std::string_view n) const;
  const Symbol* symbolAt(uint32_t addr) const;
  std::string symbolize(uint32_t addr) const;

  // memory access for the API
  uint8_t* hostPtr(uint32_t addr, size_t n);

  Simulator& owner;
  Options opts;
  std::unique_ptr<timing::TimingModel> model;
  View view;
  BoardContext ctx;
  std::unique_ptr<Board> board;
  ElfImage image;
  std::unordered_map<std::string, const Symbol*> byName;
  std::vector<std::pair<uint32_t, uint32_t>> exitRanges;

  uc_engine* uc = nullptr;
  csh csArm = 0, csThumb = 0;
  std::FILE* traceOut = stderr;
  std::vector<std::unique_ptr<PageInfo>> pagesMapped;

  // hot state
  std::vector<DecodeEntry> flashCache, ramCache;
  DecodeEntry scratchEntry;
  DecodeEntry cur;
  uint32_t curPc = 0;
  bool inFlight = false;
  bool slowEnd = false;
  bool stopping = false;
  std::atomic<bool> interrupted{false};  // interrupt(): set from a signal handler or another thread
  bool pendingResume = false;
  uint64_t skipTo = 0;
  uint64_t skippedCycles = 0;
  uint64_t instret = 0;
  timing::MemAccess acc[kMaxAccesses];
  unsigned nacc = 0;

  // brackets
  bool bracketOpen = false;
  Bracket open;
  bool openFlash = false, openFlashFetch = false;
  uint32_t openFlashAddr = 0;
  std::vector<Bracket> brackets;

  Pmu pmuState;
  // The emulated R5 ignores ACTLR writes; the R4's RAM ECC enables live here (reset value 0).
  uint32_t actlr = 0;
  std::multimap<uint32_t, Callback> callbacks;
  InstrObserver observer;
  std::optional<TakenException> lastException;
  uint64_t exceptionsTaken = 0;
  LastRead lastRead;
  Fault fault;
  std::set<uint32_t> warnedReserved, warnedUnimplemented;
  bool warnedPower = false;
  std::vector<std::string> warnings;

  std::vector<uint8_t> serial;
  RunResult res;
  bool ran = false;
};

}  // namespace rm46::sim
