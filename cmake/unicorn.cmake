# The emulator engine: target rm46::unicorn and RM46SIM_ENGINE (how the engine was obtained, printed
# by the run summary next to the library's own version). Prefers the engine scripts/engine.sh built
# into this build tree; otherwise Debian 12's libunicorn-dev through pkg-config.
#   -DRM46_ENGINE=auto    (default) the built one when present, else the system package
#   -DRM46_ENGINE=system  the system package even when a built one is present (for comparing)
#   -DRM46_ENGINE=built   the built one; an error when set-up has not built it
set(RM46_ENGINE auto CACHE STRING "Which Unicorn to link: auto, built or system")
set_property(CACHE RM46_ENGINE PROPERTY STRINGS auto built system)
set(RM46_UNICORN_VERSION 2.1.1)
set(RM46_UNICORN_SOURCE 2.1.1-2)
set(dir ${PROJECT_BINARY_DIR}/_deps/unicorn-${RM46_UNICORN_VERSION}/install)
set(stamp ${dir}/.built-from)

set(built OFF)
if(NOT RM46_ENGINE STREQUAL "system" AND EXISTS ${stamp})
  file(READ ${stamp} from)
  string(STRIP "${from}" from)
  find_library(RM46_UNICORN_LIBRARY NAMES unicorn PATHS ${dir}/lib ${dir}/lib64 NO_DEFAULT_PATH NO_CACHE)
  if(from STREQUAL "unicorn-engine ${RM46_UNICORN_SOURCE}" AND RM46_UNICORN_LIBRARY
     AND EXISTS ${dir}/include/unicorn/unicorn.h)
    set(built ON)
  endif()
endif()

if(built)
  add_library(rm46_unicorn SHARED IMPORTED GLOBAL)
  # Linked by path: the build tree's run path points at it, ahead of the system's libunicorn.so.2.
  set_target_properties(rm46_unicorn PROPERTIES IMPORTED_LOCATION ${RM46_UNICORN_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${dir}/include)
  set(RM46SIM_ENGINE "built from Debian source package unicorn-engine ${RM46_UNICORN_SOURCE}, ARM only")
  message(STATUS "Unicorn: ${RM46_UNICORN_LIBRARY} (${RM46SIM_ENGINE})")
elseif(RM46_ENGINE STREQUAL "built")
  message(FATAL_ERROR "RM46_ENGINE=built but ${stamp} is missing or does not name unicorn-engine "
    "${RM46_UNICORN_SOURCE}: run scripts/setup.sh ${PROJECT_BINARY_DIR} (its stderr says why it could not build)")
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET GLOBAL unicorn)
  add_library(rm46_unicorn INTERFACE IMPORTED GLOBAL)
  target_link_libraries(rm46_unicorn INTERFACE PkgConfig::UNICORN)
  set(RM46SIM_ENGINE "system package libunicorn-dev")
  message(STATUS "Unicorn: ${RM46SIM_ENGINE}")
endif()
add_library(rm46::unicorn ALIAS rm46_unicorn)
unset(dir)
unset(stamp)
unset(built)
