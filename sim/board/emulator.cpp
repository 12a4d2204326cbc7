/*
 * Wraps the Unicorn engine for the board: the constructor selects the core and the exit mode
 * before anything can be mapped or hooked, and each fallible step goes through check, which turns
 * an error code into an exception.
 */
#include "board/emulator.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace rm46::sim {

void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(fmt::format("emulator: {}: {}", what, uc_strerror(e)));
}

Emulator::Emulator() {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "open");
  try {
    check(uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), UC_CPU_ARM_CORTEX_R5F), "select Cortex-R5F");
    // No exits: uc_emu_start stops only when a hook stops it (Simulator::Impl::runLoop)
    check(uc_ctl_exits_enable(uc_), "use exits");
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the engine is closed
    // here.
    uc_close(uc_);
    throw;
  }
}

Emulator::~Emulator() {
  if (uc_) uc_close(uc_);
}

void Emulator::map(uint32_t base, size_t size, uint32_t prot, void* host, const char* what) {
  check(uc_mem_map_ptr(uc_, base, size, prot, host), what);
}

uc_hook Emulator::hook(int type, void* callback, void* user, const char* what, uint64_t begin, uint64_t end) {
  uc_hook h;
  check(uc_hook_add(uc_, &h, type, callback, user, begin, end), what);
  return h;
}

}  // namespace rm46::sim
