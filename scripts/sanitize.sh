#!/usr/bin/env bash
# Builds the host code (simulator, tools, tests) with AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer into build-asan/ (the engine set-up put into the build tree) and
# build-asan-system/ (Debian 12's engine), and runs the suite in each. Any report fails the run.
#
#   scripts/sanitize.sh                 both engines
#   scripts/sanitize.sh bundled|system  one of them
#
# The firmware is the cross compiler's and is not instrumented; the engine is a prebuilt library
# and is not either. The one leak suppressed (scripts/lsan.supp) is the engine's own: uc_close()
# does not free the list of unmapped regions (32 bytes per engine in 2.1.x, upstream issue 2027).
#
# Left out, because under the sanitizers they take minutes each while what they run is run by
# other tests of the same code (the CI budget is about 12 minutes for both engines on 2 cores):
#   equiv.*            the per-access reference path against the fast one over whole programs
#   sweepcmd.PerInput  about 4000 arguments per routine each timed again in a fresh simulator
#   sweepcmd.Replay    the replayed model against the model alone call by call
#   sweep.*            the sweep image's 15 minutes of simulated serial output, read back
#   Variants/*, O3/*, mthumb/*  the firmware variants (firmware only: nothing host-side differs)
#   dsp.sanitized.*    already built with the sanitizers in every build
#   setup.*            set-up routes (package downloads; nothing of the project's code runs)
# RM46_SANITIZE_JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${RM46_SANITIZE_JOBS:-$(nproc)}
exclude='^(Images/Equivalence\.|Equivalence|sweepcmd\.PerInput|sweepcmd\.Replay|sweep\.|docs\.|dsp\.sanitized\.|setup\.)'

case "${1:-both}" in
  both) engines=(bundled system) ;;
  bundled|system) engines=("$1") ;;
  -h|--help) sed -n '2,23s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "sanitize.sh: unknown engine '$1' (bundled, system, or none for both)" >&2; exit 2 ;;
esac

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp:print_suppressions=0

for engine in "${engines[@]}"; do
  if [ "$engine" = bundled ]; then
    build=$root/build-asan
    engine_option=-DRM46_ENGINE=built
    # the engine set-up already made for build/ (unpacked or built once), else set up anew
    if [ ! -d "$build/_deps" ] && [ -d "$root/build/_deps" ]; then
      mkdir -p "$build"
      cp -a "$root/build/_deps" "$build/"
    fi
    "$root/scripts/setup.sh" "$build"
  else
    build=$root/build-asan-system
    engine_option=-DRM46_ENGINE=system
  fi
  start=$SECONDS
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$engine_option" -DRM46_FIRMWARE_VARIANTS= \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  built=$SECONDS
  ctest --test-dir "$build" -j "$jobs" --output-on-failure -E "$exclude"
  echo "sanitize.sh: $engine engine ($(cat "$build/engine.txt")): built in $((built - start)) s, tests in $((SECONDS - built)) s"
done
