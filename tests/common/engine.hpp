#pragma once
// The emulator engine as host tests open it outside the board: owned, so that a test which throws
// half-way through its set-up still closes it, and CP15 written through the generic coprocessor
// register as the simulator writes it (cpu/cp_reg.hpp).
#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "cpu/cp_reg.hpp"

namespace rm46::test {

struct EngineClose {
  void operator()(uc_engine* uc) const { uc_close(uc); }
};
using Engine = std::unique_ptr<uc_engine, EngineClose>;

inline void checkEngine(uc_err e, const std::string& what) {
  if (e != UC_ERR_OK) throw std::runtime_error("unicorn: " + what + ": " + uc_strerror(e));
}

// An ARM engine with the Cortex-R5F, the nearest core the engine has to the R4F.
inline Engine openCortexR5f() {
  uc_engine* uc = nullptr;
  checkEngine(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), "open");
  Engine owned(uc);
  checkEngine(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_R5F), "select the Cortex-R5F");
  return owned;
}

inline void writeCp15(uc_engine* uc, uint8_t crn, uint8_t crm, uint8_t opc1, uint8_t opc2, uint32_t value,
                      const std::string& what) {
  uc_arm_cp_reg r = rm46::sim::cp15Reg(crn, crm, opc1, opc2, value);
  checkEngine(uc_reg_write(uc, UC_ARM_REG_CP_REG, &r), what);
}

// CP10 and CP11 (the FPU) in full access, FPEXC.EN set: what the firmware's start-up does.
inline void enableVfp(uc_engine* uc) {
  writeCp15(uc, 1, 0, 0, 2, 0x00F00000u, "write CPACR");
  uint32_t fpexc = 0x40000000u;
  checkEngine(uc_reg_write(uc, UC_ARM_REG_FPEXC, &fpexc), "write FPEXC");
}

}  // namespace rm46::test
