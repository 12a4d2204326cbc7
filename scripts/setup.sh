#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, then builds the emulator engine into the
# build tree (scripts/engine.sh; once, cached there). Does nothing when all is present; says exactly
# what to run when it cannot install packages itself.
#   setup.sh [BUILD_DIR]   (default: build/ beside scripts/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

packages=(
  cmake g++ make pkg-config dpkg-dev xz-utils debian-archive-keyring
  gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi
  libunicorn-dev libcapstone-dev libelf-dev libmpfr-dev
  libcli11-dev nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  gdb-multiarch gnuplot-nox zlib1g-dev parallel chromium picocom ccache
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "setup: apt-get not found; install these Debian packages by hand: ${missing[*]}" >&2
    exit 1
  fi
  if [ "$(id -u)" -eq 0 ]; then
    sudo=()
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo=(sudo -n)
  else
    echo "setup: not root; run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# A tree configured for Debian 12's engine (scripts/test-fallback.sh) needs no other.
if ! grep -qx 'RM46_ENGINE:STRING=system' "$build/CMakeCache.txt" 2>/dev/null; then
  "$root/scripts/engine.sh" "$build"
fi
