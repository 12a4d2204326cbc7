#pragma once
// A CP15 register as the engine's generic coprocessor register names it, the one id every engine
// version takes (2.1 refuses the old per-register ids such as UC_ARM_REG_C1_C0_2 with UC_ERR_ARG;
// 2.0 takes both). Header only: the tests' bare engines use it too.
#include <unicorn/unicorn.h>

#include <cstdint>

namespace rm46::sim {

inline uc_arm_cp_reg cp15Reg(uint8_t crn, uint8_t crm, uint8_t opc1, uint8_t opc2, uint64_t value = 0) {
  uc_arm_cp_reg r{};
  r.cp = 15;
  r.crn = crn;
  r.crm = crm;
  r.opc1 = opc1;
  r.opc2 = opc2;
  r.val = value;
  return r;
}

}  // namespace rm46::sim
