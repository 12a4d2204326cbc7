#pragma once
// Fault mapping: what the emulator reports (unmapped or protected accesses, its exception numbers,
// errors it returns) turned into what the board does: an exception entry, a warning, or a stop.
#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "board/emulator.hpp"
#include "board/simulator.hpp"
#include "loader/symbol_table.hpp"

namespace rm46::sim {

// What fault mapping may do to the run (the board core).
class FaultTarget {
 public:
  virtual uint32_t pc() const = 0;  // the instruction executing
  virtual void takeException(ExceptionKind k, uint32_t faultPc, uint32_t faultAddr) = 0;
  // The fetch from addr failed: no instruction there issued; enter the prefetch abort.
  virtual void prefetchAbort(uint32_t addr) = 0;
  // The fault status and address registers of the abort about to be entered (cpu/cp15.hpp).
  virtual void faultStatus(ExceptionKind k, uint32_t status, uint32_t addr) = 0;
  virtual void stop(StopReason r, std::string message, uint32_t pc) = 0;
  virtual void warn(std::string_view message) = 0;
  // Before the engine's exception number intno (or, at -1, an error uc_emu_start returned) is
  // handled: false when the run has stopped before the instruction that raised it.
  virtual bool beforeFault(int intno, uc_err err) = 0;

 protected:
  ~FaultTarget() = default;
};

class Faults {
 public:
  Faults(bool stopOnUnimplemented, const SymbolTable& symbols, FaultTarget& target)
      : stopOnUnimplemented_(stopOnUnimplemented), symbols_(symbols), target_(target) {}

  void install(Emulator& emu);
  void clear() { fault_ = {}; }  // before each start of the emulator
  // The emulator returned e with the PC at pc: true when the run goes on (an exception was entered).
  bool onError(uc_err e, uint32_t pc);

 private:
  struct Fault {
    bool pending = false;
    int type = 0;
    uint32_t addr = 0;
    unsigned size = 0;
    uint32_t value = 0;
  };
  // Unmapped and write-protected accesses alike: the fault is kept for onError().
  static bool hookFault(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
  static void hookIntr(uc_engine* uc, uint32_t intno, void* user);
  bool flashWrite(uint32_t addr);
  bool unimplemented(uc_err e, uint32_t addr);

  bool stopOnUnimplemented_;
  const SymbolTable& symbols_;
  FaultTarget& target_;
  Fault fault_;
};

}  // namespace rm46::sim
