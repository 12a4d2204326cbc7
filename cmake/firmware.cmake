# The firmware is a separate CMake tree configured with the cross toolchain; the host build drives
# it so that one `cmake --build` makes everything. Each build variant (a set of extra compiler
# options) is one such tree in its own directory: the default (-O2) in build/firmware, the others
# in build/firmware-NAME (cmake/firmware_variant.cmake). Host tests find the default images through
# RM46_FIRMWARE_DIR and every variant through the global property RM46_FIRMWARE_VARIANTS (entries
# NAME|DIR|FLAGS, the default first).
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/firmware_variant.cmake)

set(RM46_FIRMWARE_VARIANTS "-O3;-mthumb;-Os -fno-inline" CACHE STRING
    "Firmware build variants besides the default -O2, one set of compiler options per list entry")

set(RM46_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)
set(variant_targets "")
foreach(requested IN ITEMS "-O2" LISTS RM46_FIRMWARE_VARIANTS)
  rm46_variant_flags(flags "${requested}")
  rm46_variant_name(name "${flags}")
  if(DEFINED variant_flags_${name})
    if(NOT variant_flags_${name} STREQUAL flags)
      message(FATAL_ERROR "RM46_FIRMWARE_VARIANTS: \"${flags}\" and \"${variant_flags_${name}}\" "
                          "would both be built in firmware-${name}; drop one of them")
    endif()
    continue()  # listed twice, or the default named again
  endif()
  set(variant_flags_${name} "${flags}")
  if(name STREQUAL "default")
    set(target firmware)
    set(dir ${RM46_FIRMWARE_DIR})
  else()
    set(target firmware-${name})
    set(dir ${CMAKE_BINARY_DIR}/firmware-${name})
  endif()
  ExternalProject_Add(${target}
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/firmware
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
      -DCMAKE_BUILD_TYPE=Release
    CMAKE_CACHE_ARGS
      -DRM46_FIRMWARE_FLAGS:STRING=${flags}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
  list(APPEND variant_targets ${target})
  set_property(GLOBAL APPEND PROPERTY RM46_FIRMWARE_VARIANTS "${name}|${dir}|${flags}")
endforeach()
set_property(GLOBAL PROPERTY RM46_FIRMWARE_TARGETS ${variant_targets})
