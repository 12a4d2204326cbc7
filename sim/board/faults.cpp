#include "board/faults.hpp"

#include <fmt/format.h>

#include "cpu/cp15.hpp"

namespace rm46::sim {

void Faults::install(Emulator& emu) {
  emu.hook(UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&hookFault), this, "unmapped hook");
  emu.hook(UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&hookFault), this, "protection hook");
  emu.hook(UC_HOOK_INTR, reinterpret_cast<void*>(&hookIntr), this, "interrupt hook");
}

// In warning mode the whole peripheral space is mapped (PeripheralBus::mapFrames), so only memory
// outside it, fetches and stores into flash end up here: an abort, or a stop in error mode.
bool Faults::hookFault(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t value, void* user) {
  Faults& f = *static_cast<Faults*>(user);
  f.fault_ = {true, type, uint32_t(address), unsigned(size), uint32_t(value)};
  return false;
}

void Faults::hookIntr(uc_engine* uc, uint32_t intno, void* user) {
  Faults& f = *static_cast<Faults*>(user);
  FaultTarget& t = f.target_;
  if (!t.beforeFault(int(intno), UC_ERR_OK)) return;
  const uint32_t pc = t.pc();
  // QEMU's Arm exception numbers
  switch (intno) {
    case 1: t.takeException(ExceptionKind::Undefined, pc, 0); break;
    case 2: t.takeException(ExceptionKind::Svc, pc, 0); break;
    case 3: {  // a fetch the emulator refused (execute-never space): the PC holds its address
      uint32_t at = 0;
      uc_reg_read(uc, UC_ARM_REG_PC, &at);
      t.faultStatus(ExceptionKind::PrefetchAbort, fsr::kPermission, at);  // XN: a permission fault
      t.prefetchAbort(at);
      break;
    }
    case 4: t.takeException(ExceptionKind::DataAbort, pc, 0); break;
    case 7:  // BKPT, no debugger: a debug event (IFAR is UNKNOWN then; it gets the BKPT's address)
      t.faultStatus(ExceptionKind::PrefetchAbort, fsr::kDebugEvent, pc);
      t.takeException(ExceptionKind::PrefetchAbort, pc, pc);
      break;
    default:
      t.stop(StopReason::EmulatorError,
             fmt::format("the emulator raised exception number {} at {}, which the board does not handle", intno,
                         f.symbols_.symbolize(pc)),
             pc);
  }
}

bool Faults::onError(uc_err e, uint32_t pc) {
  if (!target_.beforeFault(-1, e)) return false;
  switch (e) {
    case UC_ERR_INSN_INVALID:
      target_.takeException(ExceptionKind::Undefined, target_.pc(), 0);
      return true;
    case UC_ERR_WRITE_PROT: return flashWrite(fault_.pending ? fault_.addr : pc);
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT: return unimplemented(e, fault_.pending ? fault_.addr : pc);
    default:
      target_.stop(StopReason::EmulatorError,
                   fmt::format("emulator error at {}: {}", symbols_.symbolize(target_.pc()), uc_strerror(e)),
                   target_.pc());
      return false;
  }
}

// Flash is read-only for the CPU; a store into it is an error of the program.
bool Faults::flashWrite(uint32_t addr) {
  const uint32_t by = target_.pc();
  std::string what = fmt::format("write of 0x{:x} to flash address 0x{:08x} by the instruction at {}: flash is read-only",
                                 fault_.value, addr, symbols_.symbolize(by));
  if (stopOnUnimplemented_) {
    target_.stop(StopReason::Unimplemented, what, by);
    return false;
  }
  target_.warn(what + "; data abort");
  target_.faultStatus(ExceptionKind::DataAbort, fsr::kSyncExternal | fsr::kWrite, addr);
  target_.takeException(ExceptionKind::DataAbort, by, addr);
  return true;
}

bool Faults::unimplemented(uc_err e, uint32_t addr) {
  const bool fetch = e == UC_ERR_FETCH_UNMAPPED || e == UC_ERR_FETCH_PROT;
  const bool write = e == UC_ERR_WRITE_UNMAPPED;
  const uint32_t pc = target_.pc();  // a failed fetch: the last instruction that completed
  std::string what = fetch ? fmt::format("instruction fetch from 0x{:08x}", addr)
                           : fmt::format("{}-byte {} 0x{:08x}", fault_.size, write ? "write to" : "read of", addr);
  std::string msg = fmt::format("access to an address the board does not implement: {} {} {}", what,
                                fetch ? "after the instruction at" : "by the instruction at", symbols_.symbolize(pc));
  if (stopOnUnimplemented_) {
    target_.stop(StopReason::Unimplemented, msg, fetch ? addr : pc);
    return false;
  }
  target_.warn(msg + (fetch ? "; prefetch abort" : "; data abort"));
  // Reported as the precise external abort the board takes (bus errors on the R4 may be imprecise)
  if (fetch) {
    target_.faultStatus(ExceptionKind::PrefetchAbort, fsr::kSyncExternal, addr);
    target_.prefetchAbort(addr);
  } else {
    target_.faultStatus(ExceptionKind::DataAbort, fsr::kSyncExternal | (write ? fsr::kWrite : 0), addr);
    target_.takeException(ExceptionKind::DataAbort, pc, addr);
  }
  return true;
}

}  // namespace rm46::sim
