#!/usr/bin/env bash
# Shards of one sweep run through GNU parallel and merged equal one run over the whole range, for
# cold and warm calls; the merge is given the shards in another order than they were made.
#   shards.sh RM46SIM IMAGE WORK_DIR
set -euo pipefail
sim=$1 image=$2 work=$3
if ! command -v parallel >/dev/null 2>&1; then
  echo "shards.sh: GNU parallel not found (Debian package parallel)" >&2
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
# The JSON is one key per line: without the wall time the rest must be equal.
strip() { grep -v '"wall_seconds"' "$1"; }

check() {  # STATE SHARDS RANGE...
  local state=$1 n=$2
  shift 2
  local args=(sweep "$image" --function arm_cos_f32 --state "$state" "$@" --threads 2 -q)
  "$sim" "${args[@]}" --json "$work/one-$state.json"
  parallel --halt now,fail=1 "$sim" "${args[@]}" --shard {}/"$n" --json "$work/$state-{}.json" ::: $(seq 1 "$n")
  local parts=()
  for k in $(seq "$n" -1 1); do parts+=("$work/$state-$k.json"); done
  "$sim" sweep-merge "${parts[@]}" --json "$work/merged-$state.json"
  if ! diff <(strip "$work/one-$state.json") <(strip "$work/merged-$state.json"); then
    echo "shards.sh: $n $state shards merged differ from one run" >&2
    exit 1
  fi
  # the shards are really parts: each counts fewer arguments than the whole
  local whole
  whole=$(grep -m1 '"count"' "$work/one-$state.json" | tr -dc 0-9)
  for k in $(seq 1 "$n"); do
    local c
    c=$(grep -m1 '"count"' "$work/$state-$k.json" | tr -dc 0-9)
    if [ "$c" -le 0 ] || [ "$c" -ge "$whole" ]; then
      echo "shards.sh: shard $k/$n of the $state sweep counts $c of $whole" >&2
      exit 1
    fi
  done
}

check cold 4 --from 0xC0000000 --to 0xC00FFFFF --step 97
check warm 3 --from 0x40000000 --to 0x40004FFF
echo "shards.sh: cold and warm shards merged equal one run"
