#!/usr/bin/env bash
# The sweep: build, run the sweep image on the simulated board (its serial port a pseudo-terminal,
# read by rm46bench as it would read a board's USB port), write results.csv, results.json and the
# plots into one folder, print the table, the wall time and the simulated time. The simulator's log of
# each image (its messages and run summary) goes to OUT_DIR/logs/IMAGE.log.
#
#   scripts/sweep.sh [OUT_DIR]          default OUT_DIR: build/sweep
#   scripts/sweep.sh [OUT_DIR] --flash  also the flash-resident image, and the RAM/flash comparison
#
# BUILD_DIR (default build/) selects the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=$build/sweep
flash=
outGiven=
for arg in "$@"; do
  case $arg in
    --flash) flash=--flash ;;
    -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "sweep.sh: unknown option '$arg' (usage: scripts/sweep.sh [OUT_DIR] [--flash])" >&2; exit 2 ;;
    *)
      if [ -n "$outGiven" ]; then
        echo "sweep.sh: two output folders, '$out' and '$arg' (usage: scripts/sweep.sh [OUT_DIR] [--flash])" >&2
        exit 2
      fi
      out=$arg outGiven=1 ;;
  esac
done

if [ -z "${BUILD_DIR:-}" ]; then
  RM46_CALLER=sweep.sh "$root/scripts/build-quiet.sh"
else
  cmake --build "$build" -j 8 >&2
fi
sim=$build/sim/rm46sim
bench=$build/tools/rm46bench/rm46bench
mkdir -p "$out"

# run IMAGE DIR: the image on the simulator, rm46bench on its pseudo-terminal; results into DIR.
run() {
  local image=$1 dir=$2 log=$out/logs/$1.log
  mkdir -p "$dir" "$out/logs"
  # Made before the simulator starts: the loop below may read it before the background job's
  # redirection has, and a sed that cannot open it would end this script (set -e).
  : >"$log"
  local start end
  start=$(date +%s%N)
  "$sim" "$build/firmware/$image" --serial pty --pty-wait 30 --max-cycles 3e10 2>"$log" &
  local pid=$!
  local pty=""
  for _ in $(seq 100); do
    pty=$(sed -n 's/^rm46sim: serial port on \(\/dev\/[^;]*\);.*/\1/p' "$log")
    [ -n "$pty" ] && break
    sleep 0.05
  done
  if [ -z "$pty" ]; then
    echo "sweep.sh: rm46sim named no pseudo-terminal:" >&2
    cat "$log" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  "$bench" read --device "$pty" --timeout 30 --idle 20 --out "$dir"
  wait "$pid"
  end=$(date +%s%N)
  echo
  local ms=$(( (end - start) / 1000000 ))
  printf 'sweep.sh: %s: wall time %d.%03d s (simulator and reader; the simulator uses one core)\n' \
    "$image" $((ms / 1000)) $((ms % 1000))
  sed -n 's/^ *cycles \([0-9]*\).*simulated time \([0-9.]*\) s.*/sweep.sh: simulated time \2 s (\1 cycles)/p' "$log"
  sed -n 's/^ *serial: \([0-9]*\) bytes, \(.*\)/sweep.sh: serial output \1 bytes (\2)/p' "$log"
}

run rm46_sweep.elf "$out"
if [ "$flash" = "--flash" ]; then
  run rm46_sweep_flash.elf "$out/flash"
  echo
  "$bench" compare "$out/results.json" "$out/flash/results.json"
fi
