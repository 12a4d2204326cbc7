#!/usr/bin/env bash
# engine.sh BUILD_DIR: builds the emulator engine the simulator links (Unicorn, ARM target only)
# from Debian's source package into BUILD_DIR/_deps/unicorn-VERSION/install, once: a later run
# finds it there and does nothing. Debian 12's own package (2.0.1) stores slowly (every guest store
# allocates and frees); the newer one does not. When the source cannot be had or built, it says so
# and the simulator stays on Debian 12's libunicorn-dev (cmake/unicorn.cmake picks whichever is
# there). Never touches the machine's apt configuration or lists: apt runs on a private sources
# list, list and cache directory under BUILD_DIR/_deps/apt.
#   RM46_UNICORN_SOURCE  source package version to build (default 2.1.1-2)
#   RM46_UNICORN_SUITE   Debian suite that ships it (default trixie)
#   RM46_DEBIAN_MIRROR   mirror to fetch from (default: the first Debian mirror in /etc/apt)
set -uo pipefail

build=${1:?usage: engine.sh BUILD_DIR}
source_version=${RM46_UNICORN_SOURCE:-2.1.1-2}
suite=${RM46_UNICORN_SUITE:-trixie}
version=${source_version%-*}
dir=$build/_deps/unicorn-$version
done_stamp=$dir/install/.built-from
failed_stamp=$dir/unavailable
log=$dir/build.log

if [ -f "$done_stamp" ] && [ "$(cat "$done_stamp")" = "unicorn-engine $source_version" ]; then
  exit 0
fi

fallback() {
  mkdir -p "$dir"
  echo "$*" >"$failed_stamp"
  echo "setup: cannot build Unicorn $version: $*" >&2
  echo "setup: the simulator uses Debian 12's libunicorn-dev instead (slower stores);" \
       "set-up tries again after a day or once $failed_stamp is removed" >&2
  exit 0
}

# A failure (no network, source gone) is not retried on every build; a day later it is.
if [ -f "$failed_stamp" ] && [ -n "$(find "$failed_stamp" -mmin -1440 2>/dev/null)" ]; then
  echo "setup: Unicorn $version unavailable ($(cat "$failed_stamp")); using Debian 12's libunicorn-dev" >&2
  exit 0
fi

for tool in apt-get dpkg-source cmake make cc c++ pkg-config; do
  command -v "$tool" >/dev/null 2>&1 || fallback "tool '$tool' not found"
done

# The mirror the machine already uses: the first URI of a deb line for the main archive.
mirror=${RM46_DEBIAN_MIRROR:-}
if [ -z "$mirror" ]; then
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    sed -n -e 's/^[[:space:]]*URIs:[[:space:]]*//p' -e 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?//p' |
    tr ' ' '\n' | grep -E '^https?://[^ ]*/debian/?$' | head -n1)
  mirror=${mirror:-http://deb.debian.org/debian}
fi

apt_dir=$build/_deps/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dir"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
signed=""
[ -f "$keyring" ] && signed="[signed-by=$keyring] "
echo "deb-src ${signed}${mirror%/} $suite main" >"$apt_dir/sources.list"
apt=(-q -o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
     -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o Debug::NoLocking=1
     -o APT::Sandbox::User="$(id -un)")

echo "setup: building Unicorn $version (ARM target) from Debian's source package $source_version into $dir" >&2
: >"$log"
apt-get "${apt[@]}" update >>"$log" 2>&1 ||
  fallback "apt-get update for '$suite' source packages from $mirror failed (see $log)"
rm -rf "$dir/src" "$dir/build" "$dir/install"
mkdir -p "$dir/src"
(cd "$dir/src" && apt-get "${apt[@]}" source "unicorn-engine=$source_version") >>"$log" 2>&1 ||
  fallback "apt-get source unicorn-engine=$source_version from $mirror ($suite) failed: $(grep -m1 '^E:' "$log")"
tree=$dir/src/unicorn-engine-$version
[ -f "$tree/CMakeLists.txt" ] || fallback "source package unpacked without $tree/CMakeLists.txt"

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
# Shared library (linked by path, with the build tree's run path); no tests, no samples.
{ cmake -S "$tree" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$dir/install" \
    -DUNICORN_ARCH=arm -DUNICORN_BUILD_TESTS=OFF -DBUILD_SHARED_LIBS=ON -DUNICORN_INSTALL=ON &&
  cmake --build "$dir/build" -j "$jobs" &&
  cmake --install "$dir/build"; } >>"$log" 2>&1 ||
  fallback "building $tree failed (see $log)"
[ -f "$dir/install/include/unicorn/unicorn.h" ] || fallback "install has no include/unicorn/unicorn.h (see $log)"

rm -rf "$dir/build" "$dir/src" "$failed_stamp"
echo "unicorn-engine $source_version" >"$done_stamp"
echo "setup: Unicorn $version built into $dir/install" >&2
