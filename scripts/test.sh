#!/usr/bin/env bash
# Sets up, builds and runs every test (in parallel on all cores, or CTEST_PARALLEL_LEVEL jobs).
# Extra arguments go on to ctest, e.g. scripts/test.sh -R e2e. The build's progress goes to
# standard error, one line per step that does work; a build with nothing to do prints nothing.
#   BUILD_DIR   the build tree (default build/ beside scripts/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
RM46_CALLER=test.sh "$root/scripts/build-quiet.sh"
# The tests know their tree from cmake; a BUILD_DIR left in their environment would send the
# scripts they run to this one.
env -u BUILD_DIR ctest --test-dir "$build" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" "$@"
