#!/usr/bin/env bash
# The main job: build the firmware image and run it on the simulated RM46L852 board; the board's
# serial output appears on standard output, the run summary on standard error.
#
# The build's progress goes to standard error, one line per step that does work (a first build
# takes about a minute); a build with nothing to do prints nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
nothing_to_do='^\[ *[0-9]+%\] (Built target|Performing build step|No install step|Completed) '
set +e
"$root/scripts/build.sh" 2>&1 | { grep --line-buffered -v -E "$nothing_to_do" || true; } >&2
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
  echo "run.sh: the build failed (exit status $status); its output is above" >&2
  exit "$status"
fi
exec "$root/build/sim/rm46sim" "$root/build/firmware/rm46_bench.elf" "$@"
