#!/usr/bin/env bash
# The documentation's command runner on pages made to pass and to fail: each fault it must catch
# (wrong output, output out of order, wrong status, unknown option, also in a command inline in the
# prose, missing program, a command bash cannot parse, a command outside a console block, a docs
# page not starting with a runnable example) is reported at its line, and nothing else is.
#   runner_test.sh RUNNER BUILD_DIR WORK_DIR
set -uo pipefail
runner=$1 build=$2 work=$3
fixtures=$(cd "$(dirname "$0")/fixtures" && pwd)
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# expect PAGE STATUS LINES...: the runner's status on PAGE, and the lines it reports, in order.
expect() {
  local page=$1 want=$2
  shift 2
  local said status got
  said=$("$runner" "$fixtures" "$build" "$work" "$fixtures/$page" 2>&1)
  status=$?
  [ "$status" -eq "$want" ] || fail "$page: runner status $status, expected $want: $said"
  got=$(sed -n "s|^FAIL $page:\([0-9]*\):.*|\1|p" <<<"$said" | tr '\n' ' ')
  [ "$got" = "$* " ] || [ "$got$*" = "" ] || fail "$page: failures reported at lines '$got', expected '$* ': $said"
}

expect good.md 0
expect broken.md 1 4 8 11 12 14 18 19 20 23
expect docs/no_example.md 1 3

[ "$failed" -eq 0 ] && echo "runner: every planted fault reported at its line, the good page passed"
exit "$failed"
