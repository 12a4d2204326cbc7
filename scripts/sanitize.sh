#!/usr/bin/env bash
# Builds the host code (simulator, tools, tests) with AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer into build-asan/ (Unicorn 2.1.1 as set-up provides it) and build-asan-system/
# (Debian 12's 2.0.1), and runs the suite in each, less the tests listed below. Any report fails
# the run (a leak: exit status 86).
#
#   scripts/sanitize.sh                 both engines
#   scripts/sanitize.sh bundled|system  one of them
#
# The firmware is the cross compiler's and is not instrumented; the engine is a prebuilt library
# and is not either. Compiled with -O1 (the sanitizers' advice; about a third less compile time than
# -O2, which CI's budget needs). Each engine's known leak, and nothing else, is suppressed, in a
# file per way of getting it, each saying how its frames read:
#   lsan.supp         2.1.1 built from source: uc_close() does not free the array of unmapped
#                     regions (32 bytes per engine; upstream issue 2027), its frame g_array_new
#   lsan-binary.supp  the same leak in Debian 13's binary package, which is stripped: whole stacks
#                     are recorded (fast_unwind_on_malloc=0, the tests take about twice as long)
#                     to reach the exported call that made the engine initialize itself
#   lsan-system.supp  2.0.1, which has not that leak but another: the code bitmap of a page that
#                     held translated code and was then written (128 bytes)
#
# Left out, because under the sanitizers they take minutes while what they run is run by other
# tests of the same code (and each of them runs in the plain suite on both engines):
#   Images/Equivalence.*, Equivalence*  the per-access reference path against the fast one over
#                      every program and image (332 runs; the fast path runs in every other test)
#   sweepcmd.PerInput  about 4000 arguments per routine, each timed again in a fresh simulator
#   sweepcmd.Replay    the replayed model against the model alone, call by call
#   sweep.*            the sweep image's serial output through a pseudo-terminal, read back
#   docs.*             the documentation's commands (they build, and run sweeps and whole images)
#   calib.EachParameter/*  a capture made with one parameter moved, fitted back, once per
#                      parameter and direction (75 fits: half the time of all the rest); the fit
#                      of calib.Calibrate.* runs the same code
#   dsp.sanitized.*    built with the sanitizers in every build already
#   setup.*            set-up routes (package downloads; none of the project's code runs)
#
#   RM46_SANITIZE_JOBS   parallel jobs (default: all cores)
#   RM46_SANITIZE_BUILD  the tree for Unicorn 2.1.1 (default build-asan/)
#   RM46_UNICORN_ROUTES  when set, that tree's engine is set up anew by these routes
#                        (scripts/engine.sh; give a fresh tree) instead of taken from build/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${RM46_SANITIZE_JOBS:-$(nproc)}
exclude='^(Images/Equivalence\.|Equivalence|sweepcmd\.PerInput|sweepcmd\.Replay|sweep\.|docs\.|calib\.EachParameter/'
exclude+='|dsp\.sanitized\.|setup\.)'

case "${1:-both}" in
  both) engines=(bundled system) ;;
  bundled|system) engines=("$1") ;;
  -h|--help) sed -n '2,40s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) echo "sanitize.sh: unknown engine '$1' (bundled, system, or none for both)" >&2; exit 2 ;;
esac

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for engine in "${engines[@]}"; do
  asan=detect_leaks=1:abort_on_error=0:exitcode=86
  if [ "$engine" = bundled ]; then
    build=${RM46_SANITIZE_BUILD:-$root/build-asan}
    engine_option=-DRM46_ENGINE=built
    # the engine set-up already made for build/ (unpacked or built once), else set up anew
    if [ -z "${RM46_UNICORN_ROUTES:-}" ] && [ ! -d "$build/_deps" ] && [ -d "$root/build/_deps" ]; then
      mkdir -p "$build"
      cp -a "$root/build/_deps" "$build/"
    fi
    "$root/scripts/setup.sh" "$build"
    stamp=$build/_deps/unicorn-2.1.1/install/.built-from
    case "$(cat "$stamp" 2>/dev/null)" in
      binary*) supp=lsan-binary.supp asan+=:fast_unwind_on_malloc=0 ;;
      source* | unicorn-engine*) supp=lsan.supp ;;
      *) echo "sanitize.sh: set-up provided no Unicorn 2.1.1 in $build ($(tr '\n' ' ' \
           <"$build/_deps/unicorn-2.1.1/unavailable" 2>/dev/null || echo 'no reason recorded')); only" \
           "'scripts/sanitize.sh system' can run" >&2
         exit 1 ;;
    esac
  else
    build=$root/build-asan-system
    engine_option=-DRM46_ENGINE=system
    supp=lsan-system.supp
  fi
  export ASAN_OPTIONS=$asan
  export LSAN_OPTIONS=suppressions=$root/scripts/$supp:print_suppressions=0
  start=$SECONDS
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$engine_option" -DRM46_FIRMWARE_VARIANTS= \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g -DNDEBUG" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  built=$SECONDS
  ctest --test-dir "$build" -j "$jobs" --output-on-failure -E "$exclude"
  echo "sanitize.sh: $engine engine ($(cat "$build/engine.txt")), suppressions $supp: built in $((built - start)) s," \
       "tests in $((SECONDS - built)) s"
done
