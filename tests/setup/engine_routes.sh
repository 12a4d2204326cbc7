#!/usr/bin/env bash
# engine_routes.sh ENGINE_SH WORK: scripts/engine.sh offline. With every route failing (a mirror
# nothing listens on), it must exit 0 with one "ENGINE FALLBACK" line naming each route's reason,
# leave no half install that cmake would link, keep the reasons for the next run (which does not
# retry, and says so in the same words), and retry once the stamp is removed. An unknown route is
# a usage error. A present install of either route is taken as it is, without a network.
set -uo pipefail
engine=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
dir=$work/b/_deps/unicorn-2.1.1

export RM46_DEBIAN_MIRROR=http://127.0.0.1:9/debian  # port 9 (discard): refused at once
"$engine" "$work/b" >"$work/out1" 2>"$work/err1"; status=$?
[ "$status" -eq 0 ] || fail "all routes failing: exit $status, expected 0 (the build goes on with 2.0.1)"
[ "$(grep -c 'ENGINE FALLBACK' "$work/err1")" -eq 1 ] || fail "expected one ENGINE FALLBACK line: $(cat "$work/err1")"
grep 'ENGINE FALLBACK' "$work/err1" | grep -q 'binary: .*source: ' || fail "the fallback line names both routes' reasons: $(cat "$work/err1")"
[ -s "$work/out1" ] && fail "nothing on stdout expected: $(cat "$work/out1")"
[ -e "$dir/install" ] && fail "a failed set-up left $dir/install"
[ "$(wc -l <"$dir/unavailable")" -eq 2 ] || fail "the stamp holds one reason per route: $(cat "$dir/unavailable")"

"$engine" "$work/b" 2>"$work/err2"; status=$?
[ "$status" -eq 0 ] || fail "second run: exit $status"
grep -q 'ENGINE FALLBACK.*remove .*unavailable to retry' "$work/err2" || fail "second run does not say it is not retrying: $(cat "$work/err2")"
grep -q 'route failed' "$work/err2" && fail "second run tried the routes again within the day: $(cat "$work/err2")"

rm "$dir/unavailable"
RM46_UNICORN_ROUTES=source "$engine" "$work/b" 2>"$work/err3"
grep -q 'source route failed' "$work/err3" || fail "after removing the stamp the route is tried again: $(cat "$work/err3")"
grep -q 'binary route' "$work/err3" && fail "RM46_UNICORN_ROUTES=source tried the binary route: $(cat "$work/err3")"

rm -f "$dir/unavailable"
RM46_UNICORN_ROUTES="binary ftp" "$engine" "$work/c" 2>"$work/err4"; status=$?
[ "$status" -eq 2 ] || fail "an unknown route: exit $status, expected 2"
grep -q "unknown route 'ftp'" "$work/err4" || fail "the unknown route is not named: $(cat "$work/err4")"

# An install present: nothing fetched (the mirror is still unreachable), nothing printed.
for stamp in "binary libunicorn2t64 2.1.1-2+b2" "source unicorn-engine 2.1.1-2" "unicorn-engine 2.1.1-2"; do
  mkdir -p "$work/d/_deps/unicorn-2.1.1/install"
  echo "$stamp" >"$work/d/_deps/unicorn-2.1.1/install/.built-from"
  "$engine" "$work/d" 2>"$work/err5"; status=$?
  [ "$status" -eq 0 ] && [ ! -s "$work/err5" ] || fail "install stamped '$stamp': exit $status, stderr $(cat "$work/err5")"
done

[ "$fails" -eq 0 ] && echo "engine routes: all checks passed"
exit $((fails > 0))
