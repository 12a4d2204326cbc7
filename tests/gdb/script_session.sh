#!/usr/bin/env bash
# scripts/rm46.gdb against rm46sim --gdb on the benchmark image: `rm46 PORT IMAGE` loads the symbols
# and connects, and after `monitor reset` `info reg pc` shows the reset vector, not the pc cached
# before it (the stub cannot tell gdb its registers changed).
# Usage: script_session.sh RM46SIM BENCH_IMAGE GDB_SCRIPT. Exit 77 without gdb-multiarch.
set -uo pipefail
sim=$1 image=$2 script=$3
command -v gdb-multiarch >/dev/null || { echo "gdb-multiarch not installed: skipped"; exit 77; }
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT

"$sim" "$image" --gdb 0 --gdb-wait >/dev/null 2>"$work/sim.err" &
pid=$!
port=
for _ in $(seq 200); do
  port=$(sed -n 's/^rm46sim: gdb server listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.err")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "FAIL: no listening line"; cat "$work/sim.err"; exit 1; }

# No file given to gdb: the symbols come from the script's command.
timeout --foreground 120 gdb-multiarch --batch -nx -x "$script" -ex "rm46 $port $image" -ex 'break main' \
  -ex continue -ex 'info reg pc' -ex 'monitor reset' -ex 'info reg pc' -ex 'info symbol $pc' -ex kill \
  >"$work/gdb.out" 2>&1
cat "$work/gdb.out"
wait $pid
status=$?
pid=
failures=0
expect() { grep -Eq -- "$1" "$work/gdb.out" || { echo "FAIL: no line of the debugger output matches: $1"; failures=$((failures + 1)); }; }
expect '^Breakpoint 1, main \(\) at .*sys_main\.cpp'
expect '^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <main\(\)>$'
expect '^pc +0x0 +0x0 <_intvecs>$'
expect '^_intvecs in section \.intvecs$'
[ "$(grep -c '^pc ' "$work/gdb.out")" = 2 ] || { echo "FAIL: expected two pc lines"; failures=$((failures + 1)); }
[ "$status" = 10 ] || { echo "FAIL: rm46sim exited with $status, expected 10 (killed)"; failures=$((failures + 1)); }
[ $failures = 0 ] && echo "script session: all checks passed"
exit $((failures > 0))
