#pragma once
// The target description the stub hands the debugger (qXfer:features:read:target.xml): the ARM core
// feature (r0-r12, sp, lr, pc, cpsr) and the VFP feature with d0-d15 and fpscr, numbered as Reg in
// target.hpp. With org.gnu.gdb.arm.vfp present and no s registers in it, the debugger makes s0-s31
// pseudo-registers over d0-d15 (GDB manual, "ARM Features").
#include <string>

namespace rm46::gdb {

const std::string& targetDescriptionXml();

}  // namespace rm46::gdb
