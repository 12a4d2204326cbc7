#!/usr/bin/env bash
# The main job: build the firmware image and run it on the simulated RM46L852 board; the board's
# serial output appears on standard output, the run summary on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
exec "$root/build/sim/rm46sim" "$root/build/firmware/rm46_bench.elf" "$@"
