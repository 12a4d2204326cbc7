#!/usr/bin/env bash
# The whole suite once more, on Debian 12's own engine package (Unicorn 2.0.1), the one set-up
# falls back to when it cannot get the newer engine: a separate build tree, build-system/, configured
# with -DRM46_ENGINE=system. Both engines must pass every test with the same counts. Extra
# arguments go on to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-system
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRM46_ENGINE=system >/dev/null
fi
BUILD_DIR=$build "$root/scripts/test.sh" "$@"
