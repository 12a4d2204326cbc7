#pragma once
// The emulator engine as host tests open it outside the board: owned, so that a test which throws
// half-way through its set-up still closes it, and CP15 written through the generic coprocessor
// register, the one id every engine version takes (2.1 refuses the old per-register ids such as
// UC_ARM_REG_C1_C0_2 with UC_ERR_ARG; 2.0 takes both).
#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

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
  uc_arm_cp_reg r{};
  r.cp = 15;
  r.crn = crn;
  r.crm = crm;
  r.opc1 = opc1;
  r.opc2 = opc2;
  r.val = value;
  checkEngine(uc_reg_write(uc, UC_ARM_REG_CP_REG, &r), what);
}

// CP10 and CP11 (the FPU) in full access, FPEXC.EN set: what the firmware's start-up does.
inline void enableVfp(uc_engine* uc) {
  writeCp15(uc, 1, 0, 0, 2, 0x00F00000u, "write CPACR");
  uint32_t fpexc = 0x40000000u;
  checkEngine(uc_reg_write(uc, UC_ARM_REG_FPEXC, &fpexc), "write FPEXC");
}

}  // namespace rm46::test
