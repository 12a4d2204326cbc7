#!/usr/bin/env bash
# engine.sh BUILD_DIR: provides the emulator engine the simulator links, Unicorn 2.1.1, in
# BUILD_DIR/_deps/unicorn-2.1.1/install, once: a later run finds it there and does nothing.
# Debian 12's own package (2.0.1) stores slowly (every guest store allocates and frees); the newer
# one does not. Two routes to it, cheapest first:
#   binary  Debian 13's binary packages libunicorn2t64 and libunicorn-dev (apt-get download, then
#           dpkg-deb -x: unpacked, never installed; needs glibc >= 2.34): a few seconds
#   source  Debian 13's source package unicorn-engine, built for the ARM target only: about a minute
# When neither works, it says why and the simulator stays on Debian 12's libunicorn-dev
# (cmake/unicorn.cmake picks whichever is there; the run summary's engine: line names the route).
# Never touches the machine's apt configuration or lists: apt runs on a private sources list, list
# and cache directory under BUILD_DIR/_deps/apt.
#   RM46_UNICORN_ROUTES  the routes to try, in order (default "binary source")
#   RM46_UNICORN_BINARY  binary package version (default 2.1.1-2+b2)
#   RM46_UNICORN_SOURCE  source package version (default 2.1.1-2)
#   RM46_UNICORN_SUITE   Debian suite that ships them (default trixie)
#   RM46_DEBIAN_MIRROR   mirror to fetch from (default: the first Debian mirror in /etc/apt)
set -uo pipefail

build=${1:?usage: engine.sh BUILD_DIR}
mkdir -p "$build" && build=$(cd "$build" && pwd)  # apt runs in other directories
routes=${RM46_UNICORN_ROUTES:-binary source}
binary_version=${RM46_UNICORN_BINARY:-2.1.1-2+b2}
source_version=${RM46_UNICORN_SOURCE:-2.1.1-2}
suite=${RM46_UNICORN_SUITE:-trixie}
version=${source_version%-*}
dir=$build/_deps/unicorn-$version
install=$dir/install
done_stamp=$install/.built-from
failed_stamp=$dir/unavailable
log=$dir/setup.log

# The stamp names the route; cmake/unicorn.cmake reads it for the engine: line.
binary_stamp="binary libunicorn2t64 $binary_version"
source_stamp="source unicorn-engine $source_version"
if [ -f "$done_stamp" ]; then
  case "$(cat "$done_stamp")" in
    "$binary_stamp" | "$source_stamp" | "unicorn-engine $source_version") exit 0 ;;
  esac
fi

# A failure (no network, packages gone) is not retried on every build; a day later it is.
if [ -f "$failed_stamp" ] && [ -n "$(find "$failed_stamp" -mmin -1440 2>/dev/null)" ]; then
  echo "setup: ENGINE FALLBACK: Unicorn $version unavailable ($(tr '\n' ' ' <"$failed_stamp")); using Debian 12's" \
       "libunicorn-dev 2.0.1 (remove $failed_stamp to retry)" >&2
  exit 0
fi

mkdir -p "$dir"
: >"$log"
reasons=()
lastError() { grep '^E:' "$log" | tail -n1; }
failed() {  # failed ROUTE REASON: this route is out; the next one is tried
  reasons+=("$1: $2")
  echo "setup: Unicorn $version by the $1 route failed: $2" >&2
}

# The mirror the machine already uses: the first URI of a deb line for the main archive.
mirror=${RM46_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n -e 's/^[[:space:]]*URIs:[[:space:]]*//p' -e 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?//p' |
    tr ' ' '\n' | grep -E '^https?://[^ ]*/debian/?$' | head -n1)
  mirror=${mirror:-http://deb.debian.org/debian}
fi

apt_dir=$build/_deps/apt
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
signed=""
[ -f "$keyring" ] && signed="[signed-by=$keyring] "
apt=(-q -o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
     -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o Debug::NoLocking=1
     -o APT::Sandbox::User="$(id -un)")
lists_ready="" apt_error=""
apt_lists() {  # the suite's package and source lists, fetched once per run of this script; else apt_error says why
  [ -n "$lists_ready" ] && return 0
  command -v apt-get >/dev/null 2>&1 || { apt_error="apt-get not found"; return 1; }
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  printf 'deb %s%s %s main\ndeb-src %s%s %s main\n' "$signed" "${mirror%/}" "$suite" "$signed" "${mirror%/}" "$suite" \
    >"$apt_dir/sources.list"
  apt-get "${apt[@]}" update >>"$log" 2>&1 || { apt_error="apt-get update for '$suite' from $mirror failed (see $log)"; return 1; }
  lists_ready=1
}

glibc_at_least() {  # glibc_at_least MAJOR MINOR
  local v
  v=$(getconf GNU_LIBC_VERSION 2>/dev/null | sed -n 's/^glibc \([0-9]*\.[0-9]*\).*/\1/p')
  [ -n "$v" ] && [ "${v%%.*}" -gt "$1" -o \( "${v%%.*}" -eq "$1" -a "${v#*.}" -ge "$2" \) ]
}

route_binary() {
  local stage=$dir/deb
  glibc_at_least 2 34 || { failed binary "needs glibc >= 2.34 ($(getconf GNU_LIBC_VERSION 2>/dev/null || echo 'none found'))"; return 1; }
  command -v dpkg-deb >/dev/null 2>&1 || { failed binary "tool 'dpkg-deb' not found"; return 1; }
  apt_lists || { failed binary "$apt_error"; return 1; }
  rm -rf "$stage" "$install"
  mkdir -p "$stage/debs" "$stage/root"
  (cd "$stage/debs" && apt-get "${apt[@]}" download "libunicorn2t64=$binary_version" "libunicorn-dev=$binary_version") \
    >>"$log" 2>&1 || { failed binary "apt-get download libunicorn2t64 libunicorn-dev $binary_version failed: $(lastError)"; return 1; }
  local deb
  for deb in "$stage"/debs/*.deb; do
    dpkg-deb -x "$deb" "$stage/root" >>"$log" 2>&1 || { failed binary "dpkg-deb -x $deb failed (see $log)"; return 1; }
  done
  # The multiarch directory the library was packaged in (x86_64-linux-gnu, aarch64-linux-gnu, ...).
  local lib
  lib=$(dirname "$(find "$stage/root/usr/lib" -name 'libunicorn.so.2' | head -n1)")
  if [ ! -f "$lib/libunicorn.so.2" ] || [ ! -f "$stage/root/usr/include/unicorn/unicorn.h" ]; then
    failed binary "the packages hold no libunicorn.so.2 or unicorn/unicorn.h"
    return 1
  fi
  mkdir -p "$install/lib" "$install/include"
  cp -a "$lib"/libunicorn.so* "$install/lib/"
  cp -a "$stage/root/usr/include/unicorn" "$install/include/"
  rm -rf "$stage"
  echo "$binary_stamp" >"$done_stamp"
}

route_source() {
  local tool
  for tool in apt-get dpkg-source cmake make cc c++ pkg-config; do
    command -v "$tool" >/dev/null 2>&1 || { failed source "tool '$tool' not found"; return 1; }
  done
  apt_lists || { failed source "$apt_error"; return 1; }
  echo "setup: building Unicorn $version (ARM target) from Debian's source package $source_version into $dir" >&2
  rm -rf "$dir/src" "$dir/build" "$install"
  mkdir -p "$dir/src"
  (cd "$dir/src" && apt-get "${apt[@]}" source "unicorn-engine=$source_version") >>"$log" 2>&1 ||
    { failed source "apt-get source unicorn-engine=$source_version from $mirror ($suite) failed: $(lastError)"; return 1; }
  local tree=$dir/src/unicorn-engine-$version
  [ -f "$tree/CMakeLists.txt" ] || { failed source "source package unpacked without $tree/CMakeLists.txt"; return 1; }
  local jobs
  jobs=$(nproc 2>/dev/null || echo 2)
  [ "$jobs" -gt 8 ] && jobs=8
  # Shared library (linked by path, with the build tree's run path); no tests, no samples.
  { cmake -S "$tree" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$install" \
      -DUNICORN_ARCH=arm -DUNICORN_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=ON -DUNICORN_INSTALL=ON &&
    cmake --build "$dir/build" -j "$jobs" &&
    cmake --install "$dir/build"; } >>"$log" 2>&1 || { failed source "building $tree failed (see $log)"; return 1; }
  [ -f "$install/include/unicorn/unicorn.h" ] || { failed source "install has no include/unicorn/unicorn.h (see $log)"; return 1; }
  rm -rf "$dir/build" "$dir/src"
  echo "$source_stamp" >"$done_stamp"
}

for route in $routes; do
  case $route in
    binary | source) ;;
    *) echo "setup: RM46_UNICORN_ROUTES: unknown route '$route' (binary, source)" >&2; exit 2 ;;
  esac
  if "route_$route"; then
    rm -f "$failed_stamp"
    echo "setup: Unicorn $version ready in $install ($(cat "$done_stamp"))" >&2
    exit 0
  fi
done

rm -rf "$install"
printf '%s\n' "${reasons[@]}" >"$failed_stamp"
echo "setup: ENGINE FALLBACK: cannot get Unicorn $version (${reasons[*]}); the simulator uses Debian 12's" \
     "libunicorn-dev 2.0.1 instead (slower stores); set-up tries again after a day or once $failed_stamp is removed" >&2
exit 0
