#!/usr/bin/env bash
# gdb-multiarch against the stub over the fake target (fake_target_server.cpp): the target
# description is accepted (core, VFP d and s registers, fpscr), memory reads, a breakpoint, a write
# watchpoint, monitor commands, a register write that changes the exit status; then Ctrl-C on a
# spinning program, a second debugger refused meanwhile, and kill; detach. Exit 77 (skipped) without
# gdb-multiarch.
set -uo pipefail
server=$1
command -v gdb-multiarch >/dev/null || { echo "gdb-multiarch not installed: skipped"; exit 77; }
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
failures=0

# Starts the server ($1: program) and sets $pid and $port from its listening line.
start() {
  : >"$work/server.err"  # here, not in the child: a read before the child's own truncation sees the last port
  "$server" 0 "$@" 2>>"$work/server.err" &
  pid=$!
  for _ in $(seq 400); do
    port=$(sed -n 's/^rm46sim: gdb server listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.err")
    [ -n "$port" ] && return 0
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: no listening line from the server"; cat "$work/server.err"; exit 1
}
# expect PATTERN: an extended regular expression some line of the debugger's output must match.
expect() {
  if ! grep -Eq -- "$1" "$work/gdb.out"; then
    echo "FAIL: no line matches: $1"
    failures=$((failures + 1))
  fi
}
# server_status WANT: the server's exit status.
server_status() {
  wait $pid
  local rc=$?
  cat "$work/server.err"
  if [ "$rc" != "$1" ]; then echo "FAIL: server exited with $rc, expected $1"; failures=$((failures + 1)); fi
}

start
timeout --foreground 60 gdb-multiarch --batch -nx \
  -ex "target remote 127.0.0.1:$port" \
  -ex 'info registers' -ex 'p $s0' -ex 'p $s1' -ex 'p $d1' -ex 'info float' \
  -ex 'x/4x 0x08000000' \
  -ex 'break *0x10' -ex 'continue' -ex 'p $r0' -ex 'delete' \
  -ex 'watch *(int*)0x08000010' -ex 'continue' -ex 'delete' \
  -ex 'monitor cycles' -ex 'monitor report' \
  -ex 'stepi' -ex 'p/x $pc' \
  -ex 'set $r0 = 7' -ex 'continue' >"$work/gdb.out" 2>&1
cat "$work/gdb.out"
# Registers the fake server set: r2..r12 = 0x1000 * n, cpsr as after reset, s0 = 1.5, s1 = -2,
# d1 = 3.25, fpscr = DN|FZ; RAM words 0x11111111.. at 0x08000000.
expect '^r2 +0x2000 +8192$'
expect '^r12 +0xc000 +49152$'
expect '^sp +0x800fff0 '
expect '^cpsr +0x1d3 '
expect '^\$1 = 1\.5$'
expect '^\$2 = -2$'
expect '^\$3 = 3\.25$'
expect '^s0 +1\.5 +\(raw 0x3fc00000\)$'
expect '^d1 +3\.25 +\(raw 0x400a000000000000\)$'
expect '^fpscr +0x3000000 '
expect '^0x8000000:\s+0x11111111\s+0x22222222\s+0x33333333\s+0x44444444$'
# Four adds ran before the breakpoint at 0x10.
expect '^Breakpoint 1, 0x00000010 in '
expect '^\$4 = 4$'
# The store at 0x10 writes r0 = 4 over the RAM's 0; then the 'add' at 0x14 is stepped.
expect '^Hardware watchpoint 2: \*\(int\*\)0x08000010$'
expect '^Old value = 0$'
expect '^New value = 4$'
expect '^cycles 5$'
expect '^run so far: 5 instructions, pc 0x00000014$'
expect '^\$5 = 0x18$'
# r0 = 7 written at the end's bkpt: the exit status is 7 (the debugger prints it in octal).
expect '^\[Inferior 1 \(Remote target\) exited with code 07\]$'
server_status 7

start spin
# Ctrl-C as a terminal sends it: SIGINT to the debugger (timeout passes it on) while it waits.
# Line-buffered, so that its "continuing" is seen as soon as it is printed, just before the continue.
timeout --foreground 60 stdbuf -oL gdb-multiarch --batch -nx \
  -ex "target remote 127.0.0.1:$port" -ex 'echo continuing\n' \
  -ex 'continue' -ex 'p/x $pc' -ex 'p $r0' -ex 'kill' >"$work/gdb.out" 2>&1 &
gdb=$!
for _ in $(seq 400); do grep -q '^continuing$' "$work/gdb.out" && break; sleep 0.05; done
grep -q '^continuing$' "$work/gdb.out" || { echo "FAIL: the debugger did not reach its continue"; failures=$((failures + 1)); }
# A second debugger meanwhile is turned away; the first stays attached.
timeout --foreground 20 gdb-multiarch --batch -nx -ex "target remote 127.0.0.1:$port" \
  >"$work/second.out" 2>&1
cat "$work/second.out"
# Closed after the error reply: the debugger sees the close, or the reset if its first packet
# crossed it.
grep -Eq 'Remote connection closed|Target disconnected' "$work/second.out" ||
  { echo "FAIL: second debugger not turned away"; failures=$((failures + 1)); }
kill -INT $gdb
wait $gdb
cat "$work/gdb.out"
expect '^Program received signal SIGINT, Interrupt\.$'
expect '^\$1 = 0x18$'
expect '^\$2 = 5$'
expect '^\[Inferior 1 \(Remote target\) killed\]$'
server_status 9
grep -q 'refused a second debugger' "$work/server.err" || { echo "FAIL: refusal not said"; failures=$((failures + 1)); }

# Detach: the program runs on to its end (r0 = 5) as without a debugger.
start
timeout --foreground 60 gdb-multiarch --batch -nx -ex "target remote 127.0.0.1:$port" -ex 'detach' \
  >"$work/gdb.out" 2>&1
cat "$work/gdb.out"
expect '^\[Inferior 1 \(Remote target\) detached\]$'
server_status 5

[ $failures -eq 0 ] && echo "gdb-multiarch session: all checks passed"
exit $((failures > 0))
