#!/usr/bin/env bash
# scripts/build.sh with its progress on standard error, one line per step that does work: a build
# with nothing to do prints nothing (but set-up's own notes, such as an engine fallback). Its
# arguments go on to build.sh; on failure it names the status and exits with it.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
nothing_to_do='^\[ *[0-9]+%\] (Built target|Performing build step|No install step|Completed) '
"$root/scripts/build.sh" "$@" 2>&1 | { grep --line-buffered -v -E "$nothing_to_do" || true; } >&2
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "$(basename "${RM46_CALLER:-$0}"): the build failed (exit status $status); its output is above" >&2
fi
exit "$status"
