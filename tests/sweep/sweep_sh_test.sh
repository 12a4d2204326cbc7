#!/usr/bin/env bash
# scripts/sweep.sh as docs/sweep-image.md writes it, [OUT_DIR] [--flash]: --flash with the folder after it
# (or none), and words it does not take refused with status 2 before anything is built or run.
#   sweep_sh_test.sh REPO_ROOT BUILD_DIR WORK_DIR
set -uo pipefail
root=$1 build=$2 work=$3
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

refused() {  # refused EXPECTED_MESSAGE WORDS...
  local want=$1
  shift
  local said status
  said=$(BUILD_DIR=$build "$root/scripts/sweep.sh" "$@" 2>&1)
  status=$?
  [ "$status" -eq 2 ] || fail "sweep.sh $*: status $status, not 2: $said"
  [[ $said == *"$want"* ]] || fail "sweep.sh $*: no '$want' in: $said"
  [ ! -e build ] || fail "sweep.sh $*: made a folder before refusing"
}
refused "unknown option '--flsh'" --flsh
refused "two output folders, 'a' and 'b'" a b
refused "unknown option '-x'" out -x

BUILD_DIR=$build "$root/scripts/sweep.sh" --flash out >log 2>&1
status=$?
[ "$status" -eq 0 ] || fail "sweep.sh --flash out: status $status: $(tail -20 log)"
for f in out/results.json out/results.csv out/plots/cycles.svg out/flash/results.json out/flash/plots/cycles.svg; do
  [ -s "$f" ] || fail "sweep.sh --flash out: no $f"
done
[ ! -e --flash ] || fail "sweep.sh --flash out: took --flash for a folder"
for f in out/logs/rm46_sweep.elf.log out/logs/rm46_sweep_flash.elf.log; do
  grep -q "exit status 0" "$f" 2>/dev/null || fail "sweep.sh --flash out: no run summary in $f"
done
stray=$(find . -name "*.log" ! -path "./out/logs/*")
[ -z "$stray" ] || fail "sweep.sh --flash out: logs outside out/logs: $stray"
grep -q "ratio = B / A" log || fail "sweep.sh --flash out: no comparison of RAM and flash in: $(tail -20 log)"
grep -q "rm46_sweep_flash.elf: wall time" log || fail "sweep.sh --flash out: the flash image did not run"

[ "$failed" -eq 0 ] && echo "sweep.sh: all checks passed"
exit "$failed"
