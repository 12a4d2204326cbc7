#!/usr/bin/env bash
# Sets up, builds and runs every test (in parallel on all cores, or CTEST_PARALLEL_LEVEL jobs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
