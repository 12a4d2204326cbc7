# The firmware is a separate CMake tree configured with the cross toolchain; the host build drives
# it so that one `cmake --build` makes everything. Host tests find the images through
# RM46_FIRMWARE_DIR.
include(ExternalProject)

set(RM46_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)
ExternalProject_Add(firmware
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/firmware
  BINARY_DIR ${RM46_FIRMWARE_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
    -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)
