# Cross toolchain for the RM46L852's Cortex-R4F: Debian's gcc-arm-none-eabi with picolibc.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Little-endian Armv7-R with the VFPv3-D16 unit; the hard-float ABI keeps floats in S registers.
# -ffp-contract=off: the FPU has VMLA (a rounded multiply then add) but the results must follow
# the stated order of rounded operations, so no contraction of any kind.
set(RM46_CPU_FLAGS "-mcpu=cortex-r4f -mfpu=vfpv3-d16 -mfloat-abi=hard -mlittle-endian -marm")
set(RM46_COMMON_FLAGS "${RM46_CPU_FLAGS} --specs=picolibc.specs -ffp-contract=off -fno-fast-math -ffunction-sections -fdata-sections")

set(CMAKE_C_FLAGS_INIT "${RM46_COMMON_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${RM46_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${RM46_CPU_FLAGS}")
# The compile flags (with --specs=picolibc.specs) are on the link line too; naming the specs file
# twice makes the driver fail.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostartfiles")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
