#!/usr/bin/env bash
# The main job: build the firmware image and run it on the simulated RM46L852 board; the board's
# serial output appears on standard output, the run summary on standard error. Extra arguments go
# on to the simulator, e.g. scripts/run.sh --report run.json.
#
# The build's progress goes to standard error, one line per step that does work (a first build
# takes one to two minutes); a build with nothing to do prints nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
RM46_CALLER=run.sh "$root/scripts/build-quiet.sh"
exec "$build/sim/rm46sim" "$build/firmware/rm46_bench.elf" "$@"
