#!/usr/bin/env bash
# Builds the host code (simulator, tools, tests) with AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer into build-asan/ (the engine set-up put into the build tree) and
# build-asan-system/ (Debian 12's engine), and runs the suite in each. Any report fails the run.
#
#   scripts/sanitize.sh                 both engines
#   scripts/sanitize.sh bundled|system  one of them
#
# The firmware is the cross compiler's and is not instrumented; the engine is a prebuilt library
# and is not either. The leaks suppressed are the engine's own, named by their allocating frame
# (the engine has no frame pointers, so its reports stop there): scripts/lsan.supp, for 2.1.1,
# only uc_close() not freeing the array of unmapped regions (32 bytes per engine, upstream issue
# 2027); scripts/lsan-system.supp, for Debian 12's 2.0.1, that and the code bitmap of a page that
# held translated code and was written (128 bytes, seen in DefaultBudget.rm46_sweep).
#
# Left out, because under the sanitizers they take minutes each while what they run is run by
# other tests of the same code:
#   Images/Equivalence.*, Equivalence*  the per-access reference path against the fast one over
#                      every program and image (332 runs; the fast path runs in every other test)
#   sweepcmd.PerInput  about 4000 arguments per routine, each timed again in a fresh simulator
#   sweepcmd.Replay    the replayed model against the model alone, call by call
#   sweep.*            the sweep image's serial output through a pseudo-terminal, read back
#   docs.*             the documentation's commands (they build, and run sweeps and whole images)
#   dsp.sanitized.*    built with the sanitizers in every build already
#   setup.*            set-up routes (package downloads; none of the project's code runs)
# Measured with `taskset -c 0,1 env RM46_SANITIZE_JOBS=2 scripts/sanitize.sh system` on the shared
# 15-core host: 12 min 56 s (build about 9 min 45 s, 575 tests 3 min 5 s); the bundled engine's
# tests took 3 min 10 s there, its build as long as the system one's.
# RM46_SANITIZE_JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${RM46_SANITIZE_JOBS:-$(nproc)}
exclude='^(Images/Equivalence\.|Equivalence|sweepcmd\.PerInput|sweepcmd\.Replay|sweep\.|docs\.|dsp\.sanitized\.|setup\.)'

case "${1:-both}" in
  both) engines=(bundled system) ;;
  bundled|system) engines=("$1") ;;
  -h|--help) sed -n '2,33s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "sanitize.sh: unknown engine '$1' (bundled, system, or none for both)" >&2; exit 2 ;;
esac

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for engine in "${engines[@]}"; do
  if [ "$engine" = bundled ]; then
    build=$root/build-asan
    engine_option=-DRM46_ENGINE=built
    supp=lsan.supp
    # the engine set-up already made for build/ (unpacked or built once), else set up anew
    if [ ! -d "$build/_deps" ] && [ -d "$root/build/_deps" ]; then
      mkdir -p "$build"
      cp -a "$root/build/_deps" "$build/"
    fi
    "$root/scripts/setup.sh" "$build"
  else
    build=$root/build-asan-system
    engine_option=-DRM46_ENGINE=system
    supp=lsan-system.supp
  fi
  export LSAN_OPTIONS=suppressions=$root/scripts/$supp:print_suppressions=0
  start=$SECONDS
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$engine_option" -DRM46_FIRMWARE_VARIANTS= \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  built=$SECONDS
  ctest --test-dir "$build" -j "$jobs" --output-on-failure -E "$exclude"
  echo "sanitize.sh: $engine engine ($(cat "$build/engine.txt")): built in $((built - start)) s, tests in $((SECONDS - built)) s"
done
