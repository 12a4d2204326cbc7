#!/usr/bin/env bash
# Sets up, configures and builds everything (host tools, simulator, tests, firmware) in build/,
# showing cmake's own output.
#
#   scripts/build.sh                  the default firmware (-O2, build/firmware/) and every variant
#                                     configured so far (build/firmware-NAME/)
#   scripts/build.sh -O3 -mthumb      also the firmware variant with these compiler options, in
#                                     build/firmware-O3-mthumb/ beside the others
#
# The variants are the CMake cache's RM46_FIRMWARE_VARIANTS (one set of options per list entry);
# `cmake -S . -B build -DRM46_FIRMWARE_VARIANTS=` sets the list outright. Parallel jobs: all cores,
# or CMAKE_BUILD_PARALLEL_LEVEL when set. BUILD_DIR selects another build tree (default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

case "${1:-}" in
  -h|--help)
    sed -n '2,13s/^# \{0,1\}//p' "$0"
    exit 0 ;;
esac
for option in "$@"; do
  if [[ $option != -* || $option == *";"* ]]; then
    echo "build.sh: '$option' is not a compiler option (expected options such as -O3 -mthumb; see --help)" >&2
    exit 2
  fi
done

"$root/scripts/setup.sh" "$build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
if [ $# -gt 0 ]; then
  variant="$*"
  variants=$(sed -n 's/^RM46_FIRMWARE_VARIANTS:STRING=//p' "$build/CMakeCache.txt")
  if [[ ";$variants;" != *";$variant;"* ]]; then
    cmake -S "$root" -B "$build" "-DRM46_FIRMWARE_VARIANTS=${variants:+$variants;}$variant"
  fi
fi
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
