# The emulator engine: target rm46::unicorn and RM46SIM_ENGINE (how the engine was obtained, printed
# by the run summary next to the library's own version). Prefers the engine scripts/engine.sh put
# into this build tree (unpacked from Debian 13's binary packages, or built from its source
# package; the stamp beside it says which); otherwise Debian 12's libunicorn-dev through pkg-config.
#   -DRM46_ENGINE=auto    (default) the one in the build tree when present, else the system package
#   -DRM46_ENGINE=system  the system package even when the build tree has one (for comparing)
#   -DRM46_ENGINE=built   the one in the build tree; an error when set-up could not provide it
set(RM46_ENGINE auto CACHE STRING "Which Unicorn to link: auto, built or system")
set_property(CACHE RM46_ENGINE PROPERTY STRINGS auto built system)
set(RM46_UNICORN_VERSION 2.1.1)
set(RM46_UNICORN_SOURCE 2.1.1-2)
set(RM46_UNICORN_BINARY 2.1.1-2+b2)
set(dir ${PROJECT_BINARY_DIR}/_deps/unicorn-${RM46_UNICORN_VERSION}/install)
set(stamp ${dir}/.built-from)

set(built OFF)
set(route "")
if(NOT RM46_ENGINE STREQUAL "system" AND EXISTS ${stamp})
  file(READ ${stamp} from)
  string(STRIP "${from}" from)
  find_library(RM46_UNICORN_LIBRARY NAMES unicorn PATHS ${dir}/lib ${dir}/lib64 NO_DEFAULT_PATH NO_CACHE)
  # "unicorn-engine VERSION": the stamp of build trees set up before the binary route existed
  if(from STREQUAL "binary libunicorn2t64 ${RM46_UNICORN_BINARY}")
    set(route "Debian 13 binary package libunicorn2t64 ${RM46_UNICORN_BINARY}, unpacked into the build tree")
  elseif(from STREQUAL "source unicorn-engine ${RM46_UNICORN_SOURCE}" OR from STREQUAL "unicorn-engine ${RM46_UNICORN_SOURCE}")
    set(route "built from Debian source package unicorn-engine ${RM46_UNICORN_SOURCE}, ARM only")
  endif()
  if(route AND RM46_UNICORN_LIBRARY AND EXISTS ${dir}/include/unicorn/unicorn.h)
    set(built ON)
  endif()
endif()

if(built)
  add_library(rm46_unicorn SHARED IMPORTED GLOBAL)
  # Linked by path: the build tree's run path points at it, ahead of the system's libunicorn.so.2.
  set_target_properties(rm46_unicorn PROPERTIES IMPORTED_LOCATION ${RM46_UNICORN_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${dir}/include)
  set(RM46SIM_ENGINE "${route}")
  message(STATUS "Unicorn: ${RM46_UNICORN_LIBRARY} (${RM46SIM_ENGINE})")
elseif(RM46_ENGINE STREQUAL "built")
  message(FATAL_ERROR "RM46_ENGINE=built but ${stamp} is missing or does not name unicorn-engine "
    "${RM46_UNICORN_BINARY} or unicorn-engine ${RM46_UNICORN_SOURCE}: run scripts/setup.sh ${PROJECT_BINARY_DIR} "
    "(its stderr says why it could not provide it)")
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UNICORN REQUIRED IMPORTED_TARGET GLOBAL unicorn)
  add_library(rm46_unicorn INTERFACE IMPORTED GLOBAL)
  target_link_libraries(rm46_unicorn INTERFACE PkgConfig::UNICORN)
  set(RM46SIM_ENGINE "Debian 12 system package libunicorn-dev")
  message(STATUS "Unicorn: ${RM46SIM_ENGINE}")
endif()
add_library(rm46::unicorn ALIAS rm46_unicorn)
# For scripts that must know which engine a build tree links (.ci/run, scripts/test-engines.sh).
file(WRITE ${PROJECT_BINARY_DIR}/engine.txt "${RM46SIM_ENGINE}\n")
unset(dir)
unset(stamp)
unset(built)
unset(route)
