#!/usr/bin/env bash
# Smoke test of the ELF loader's libFuzzer target: configures the project with clang in a build
# directory of its own, builds only that target, and runs it for a bounded number of inputs from
# a seed corpus of one valid image. Exits 77 (skipped) when clang is not installed.
# Usage: fuzz_smoke.sh SOURCE_DIR BUILD_DIR SEED_ELF [RUNS]
set -euo pipefail
src=$1 build=$2 seed=$3 runs=${4:-20000}

cxx=$(command -v clang++ || true)
cc=$(command -v clang || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
  echo "fuzz smoke test: clang/clang++ not found; skipped"
  exit 77
fi
[ -f "$seed" ] || { echo "fuzz smoke test: no seed image $seed" >&2; exit 1; }

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="$cxx" -DRM46_FUZZ=ON -DRM46_BUILD_FIRMWARE=OFF >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; exit 1; }
fi
cmake --build "$build" --target rm46sim_fuzz_loader -j 2 >"$build.build.log" 2>&1 ||
  { tail -50 "$build.build.log" >&2; exit 1; }

# libFuzzer adds what it finds to its first corpus directory: a fresh one per run.
corpus=$build/smoke-corpus
rm -rf "$corpus"
mkdir -p "$corpus"
cp "$seed" "$corpus/"
"$build/sim/rm46sim_fuzz_loader" -runs="$runs" -seed=1 -max_len=16384 -max_total_time=50 "$corpus"
