#pragma once
// The CPU emulator's engine, opened as a Cortex-R5F (the nearest core it has to the R4F) and closed
// with its owner. Every call that can fail throws naming what it was doing.
#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>

namespace rm46::sim {

void check(uc_err e, const char* what);  // throws std::runtime_error "emulator: what: error"

class Emulator {
 public:
  Emulator();
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  uc_engine* get() const { return uc_; }
  // Host memory the emulator uses in place (a write to it is seen by the guest and the other way).
  void map(uint32_t base, size_t size, uint32_t prot, void* host, const char* what);
  uc_hook hook(int type, void* callback, void* user, const char* what, uint64_t begin = 1, uint64_t end = 0);

 private:
  uc_engine* uc_ = nullptr;
};

}  // namespace rm46::sim
