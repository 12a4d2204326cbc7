#!/usr/bin/env bash
# gdb-multiarch against rm46sim --gdb on the benchmark image (its ELF loaded for symbols) and on a
# spinning test program: breakpoints, step/next/finish on source lines, a watchpoint on the result
# of arm_sin_cos_f32, an exception entry as a signal, monitor reset/report/cycles, a register write
# that changes the exit status, Ctrl-C, kill, detach, SIGINT to rm46sim while the target is held, a
# busy port, a second debugger and malformed packets over the socket. The serial output of the sessions that only look is the normal run's, byte for byte.
# Usage: board_session.sh RM46SIM BENCH_IMAGE SPIN_IMAGE SOURCE_DIR. Exit 77 without gdb-multiarch.
set -uo pipefail
sim=$1 image=$2 spin=$3 src=$4
command -v gdb-multiarch >/dev/null || { echo "gdb-multiarch not installed: skipped"; exit 77; }
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" | tee -a "$work/failed"; failures=$((failures + 1)); }

# The normal run: its serial output and the printed results the debugger must agree with.
"$sim" "$image" >"$work/normal.serial" 2>"$work/normal.summary" || fail "normal run failed"
sin_result=$(tr -d '\r' <"$work/normal.serial" | sed -n 's/^arm_sin_f32(1\.234500)=\([0-9.]*\),.*/\1/p' | head -1)
sincos_result=$(tr -d '\r' <"$work/normal.serial" | sed -n 's/^arm_sin_cos_f32([0-9.]*)=\([0-9.]*\),.*/\1/p' | head -1)
[ -n "$sin_result" ] && [ -n "$sincos_result" ] || fail "results not found in the serial output"
line_of() { grep -nF -- "$1" "$src/firmware/source/sys_main.cpp" | head -1 | cut -d: -f1; }
# rows FILE: the rows of a summary's bracket table as "routine|count of pass 1".
rows() {
  awk '/^    routine /{t=1; next} t && /^    [^ #]/ {n=""; for(i=1;i<=NF;i++){if($i~/^[0-9]+$/){print n "|" $i; break}
       n=n (n==""?"":" ") $i}} /^  [^ ]/{t=0}' "$1"
}
rows "$work/normal.summary" >"$work/normal.rows"
# timing_tests (firmware/source/sys_main.cpp) times the counter's overhead, then these, in this order.
[ "$(cut -d'|' -f1 "$work/normal.rows" | paste -sd,)" = "(no call),sinf,cosf,arm_sin_f32,arm_cos_f32,arm_sin_cos_f32" ] ||
  fail "the normal run's bracket rows are not the timed routines: $(paste -sd, "$work/normal.rows")"

# start ARGS...: rm46sim --gdb 0 ARGS in the background; sets $pid and $port from its listening line.
start() {
  : >"$work/sim.err"  # here, not in the child: a read before the child's own truncation sees the last run's port
  "$sim" --gdb 0 "$@" >"$work/serial" 2>>"$work/sim.err" &
  pid=$!
  for _ in $(seq 200); do
    port=$(sed -n 's/^rm46sim: gdb server listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.err")
    [ -n "$port" ] && return 0
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  echo "FAIL: no listening line"; cat "$work/sim.err"; exit 1
}
# gdb COMMANDS...: a batch session against the image; output in $work/gdb.out.
gdb() {
  local args=()
  for c in "$@"; do args+=(-ex "$c"); done
  timeout --foreground 120 gdb-multiarch --batch -nx "$image" -ex "target remote 127.0.0.1:$port" "${args[@]}" \
    >"$work/gdb.out" 2>&1
}
expect() { grep -Eq -- "$1" "${2:-$work/gdb.out}" || fail "no line of ${2:-the debugger output} matches: $1"; }
# sim_status WANT: rm46sim's exit status.
sim_status() {
  wait $pid
  local rc=$?
  pid=
  cat "$work/sim.err"
  [ "$rc" = "$1" ] || fail "rm46sim exited with $rc, expected $1"
}

# 1. Held at the reset vector; break at main, step and next over its lines, step into
#    timing_tests, finish arm_sin_f32 with its result in s0, monitor report there and at
#    arm_sin_cos_f32 (the brackets so far named), watch the sine arm_sin_cos_f32 stores; then r0 = 3 on entry to exit() makes the run end as exit(3) does (status 9).
start "$image" --gdb-wait
gdb 'p/x $pc' 'break main' 'continue' 'p/x $pc' 'step' 'bt 1' 'finish' 'next' 'info line *$pc' \
  'break arm_sin_f32' 'continue' 'finish' 'printf "s0 %.6f\n", $s0' 'delete' \
  'monitor cycles' 'echo @report-a\n' 'monitor report' \
  'break arm_sin_cos_f32' 'continue' 'echo @report-b\n' 'monitor report' 'echo @reports-end\n' \
  'up' 'watch sin_val' 'continue' 'x/i $pc - 4' \
  'up' 'printf "sin_val %.6f\n", sin_val' 'delete' \
  'break exit' 'continue' 'set $r0 = 3' 'continue'
cat "$work/gdb.out"
expect '^\$1 = 0x0$'
main=$(sed -n 's/^Breakpoint 1 at \(0x[0-9a-f]*\): file .*sys_main\.cpp, line [0-9]*\.$/\1/p' "$work/gdb.out")
[ -n "$main" ] || fail "no breakpoint address for main"
expect "^Breakpoint 1, main \(\) at .*sys_main\.cpp:$(line_of 'sciInit();')$"
expect "^\\\$2 = $main$"
expect '^sciInit \(\) at .*sci\.c(pp)?:[0-9]+$'
expect '^#0 +sciInit \(\) at '
expect "^main \(\) at .*sys_main\.cpp:$(line_of 'sciDisplayText(kBanner);')$"
expect "^Line $(line_of '_pmuInit_();') of .*sys_main\.cpp"
expect '^Breakpoint [0-9]+, arm_sin_f32 \(x=1\.23450005\) at '
expect "^Value returned is \\\$[0-9]+ = ${sin_result}[0-9]*$"
expect "^s0 $sin_result$"
expect '^cycles [0-9]+ \(modelled, [0-9]+ of them skipped while polling\), PMCCNTR [0-9]+ '
expect '^rm46sim: running, stopped by the debugger at 0x[0-9a-f]+ <timing_tests\+0x[0-9a-f]+>$'
expect '^ +serial: [0-9]+ bytes, 9601\.96 baud, 8N2$'
# The reports during the run: the brackets complete so far as the normal run's summary names and
# counts them (after arm_sin_f32 returned, three; on entry to arm_sin_cos_f32, five), the one
# timing the routine being run shown as open.
sed -n '/^@report-a$/,/^@report-b$/p' "$work/gdb.out" >"$work/report-a"
sed -n '/^@report-b$/,/^@reports-end$/p' "$work/gdb.out" >"$work/report-b"
for r in a:3 b:5; do
  file=$work/report-${r%:*} n=${r#*:}
  [ "$(rows "$file")" = "$(head -n "$n" "$work/normal.rows")" ] ||
    fail "report $r: rows $(rows "$file" | paste -sd,), expected $(head -n "$n" "$work/normal.rows" | paste -sd,)"
  expect "^  cycle-counter brackets: $n and 1 open, cycles by pass" "$file"
  expect "^    #$((n + 1)) open: first reading [0-9]+ at 0x[0-9a-f]+ <get_pmu_cycle_count>, returning to 0x[0-9a-f]+ <timing_tests\+0x[0-9a-f]+>; [0-9]+ instructions so far$" "$file"
done
expect '^Hardware watchpoint [0-9]+: sin_val$'
expect "^New value = ${sincos_result}[0-9]*$"
# The debugger saw the stop before the store, stepped over it and reports after it: the store is
# the instruction before pc.
expect '^ +0x[0-9a-f]+ <arm_sin_cos_f32.*>:\s+vstr\s'
expect "^sin_val $sincos_result$"
expect '^Breakpoint [0-9]+, exit \(\) at '
expect '^\[Inferior 1 \(Remote target\) exited with code 011\]$'
sim_status 9
cmp -s "$work/serial" "$work/normal.serial" || fail "serial output of the session differs from the normal run's"
expect '^rm46sim: failure \(exit status 9\): program ended by exit\(3\)' "$work/sim.err"
expect '^rm46sim: gdb: the program ended with status 9' "$work/sim.err"

# 2. An undefined instruction written into RAM and jumped to: SIGILL at the vector with the named
#    stop on stderr; monitor reset gives the board at power-on; then the run from the start ends
#    normally (status 0).
start "$image" --gdb-wait
gdb 'break main' 'continue' 'set {unsigned int}0x0802fff0 = 0xe7f000f0' 'set $pc = 0x0802fff0' 'continue' \
  'p/x $pc' 'p/x $lr' 'monitor reset' 'maintenance flush register-cache' 'p/x $pc' 'monitor report' \
  'delete' 'continue'
cat "$work/gdb.out"
expect '^Program received signal SIGILL, Illegal instruction\.$'
expect '^\$1 = 0x4$'
expect '^\$2 = 0x802fff4$'
expect '^\$3 = 0x0$'
expect '^ +cycles 0 \(0 skipped while polling\), instructions 0,'
expect '^ +serial: 0 bytes, transmitter never used$'
expect '^\[Inferior 1 \(Remote target\) exited normally\]$'
sim_status 0
expect '^rm46sim: gdb: stopped at an exception entry: undefined instruction caused by the instruction at 0x0802fff0; entered at 0x00000004 <undefEntry>$' "$work/sim.err"

# 3. A program spinning for minutes, attached to while it runs: Ctrl-C (SIGINT to the debugger,
#    as a terminal sends it) stops it; a second debugger meanwhile is turned away; kill ends the
#    simulator with its summary and status 10.
start "$spin" --max-cycles 1e13
# Line-buffered, so that its "continuing" is seen as soon as it is printed, just before the continue.
timeout --foreground 120 stdbuf -oL gdb-multiarch --batch -nx "$spin" -ex "target remote 127.0.0.1:$port" \
  -ex 'echo continuing\n' -ex 'continue' -ex 'p $r0 < 0x7fffffff' -ex 'info symbol $pc' -ex 'kill' >"$work/gdb.out" 2>&1 &
gdb_pid=$!
for _ in $(seq 400); do grep -q '^continuing$' "$work/gdb.out" && break; sleep 0.05; done
grep -q '^continuing$' "$work/gdb.out" || fail "the debugger did not reach its continue"
timeout --foreground 30 gdb-multiarch --batch -nx -ex "target remote 127.0.0.1:$port" >"$work/second.out" 2>&1
cat "$work/second.out"
grep -Eq 'Remote connection closed|Target disconnected' "$work/second.out" || fail "second debugger not turned away"
kill -INT $gdb_pid
wait $gdb_pid
cat "$work/gdb.out"
expect '^Program received signal SIGINT, Interrupt\.$'
expect '^\$1 = 1$'
expect '^spin( \+ [0-9]+)? in section \.text$'
expect '^\[Inferior 1 \(Remote target\) killed\]$'
sim_status 10
expect '^rm46sim: gdb: refused a second debugger from 127\.0\.0\.1:[0-9]+: one is attached already$' "$work/sim.err"
expect '^rm46sim: killed \(exit status 10\): killed by the debugger at 0x[0-9a-f]+ <spin' "$work/sim.err"

# 4. Detach after a breakpoint: the run goes on to its end as without a debugger.
start "$image" --gdb-wait
gdb 'break sciDisplayText' 'continue' 'continue' 'detach'
cat "$work/gdb.out"
expect '^\[Inferior 1 \(Remote target\) detached\]$'
sim_status 0
cmp -s "$work/serial" "$work/normal.serial" || fail "serial output after a detach differs from the normal run's"

# 5. SIGINT to rm46sim while the debugger holds the target: the connection is closed and the run
#    ends as interrupted (status 8) with its summary.
#    Meanwhile a second rm46sim cannot listen on the same port, and --gdb-wait needs --gdb.
start "$image" --gdb-wait
"$sim" -q "$image" --gdb "$port" >/dev/null 2>"$work/busy.err"
[ $? = 2 ] || fail "a second rm46sim on port $port did not end with status 2"
expect "^rm46sim: --gdb $port: gdb server: cannot listen on 127\\.0\\.0\\.1:$port: Address already in use$" "$work/busy.err"
"$sim" -q "$image" --gdb-wait >/dev/null 2>"$work/busy.err"
[ $? = 2 ] || fail "--gdb-wait without --gdb did not end with status 2"
expect '^--gdb-wait requires --gdb$' "$work/busy.err"
gdb 'break main' 'continue' "shell kill -INT $pid" 'p $pc'
cat "$work/gdb.out"
expect 'Remote connection closed'
sim_status 8
expect '^rm46sim: gdb: interrupted while the debugger at 127\.0\.0\.1:[0-9]+ held the target' "$work/sim.err"
expect '^rm46sim: interrupted \(exit status 8\): interrupted at 0x[0-9a-f]+ <main>$' "$work/sim.err"

# 6. The socket by hand: a bad checksum is asked again, too long a packet and a malformed one get
#    E01 and the stream goes on; a second connection gets an error and is closed while the first
#    stays; k ends the run (status 10).
start "$image" --gdb-wait
exec 3<>"/dev/tcp/127.0.0.1/$port"
# reply N: the next N bytes from the first connection (5 s at most); pkt TEXT: TEXT framed.
reply() { local r; IFS= read -r -d '' -t 5 -n "$1" r <&3; printf '%s' "$r"; }
pkt() {
  local sum=0 i
  for ((i = 0; i < ${#1}; i++)); do sum=$(((sum + $(printf '%d' "'${1:i:1}")) & 255)); done
  printf '$%s#%02x' "$1" $sum
}
printf '$g#00' >&3
[ "$(reply 1)" = "-" ] || fail "bad checksum not asked again"
printf '$%s#00' "$(head -c 5000 /dev/zero | tr '\0' 'm')" >&3
[ "$(reply 8)" = '+$E01#a6' ] || fail "too long a packet not answered E01"
pkt m12 >&3  # no length
[ "$(reply 8)" = '+$E01#a6' ] || fail "malformed read not answered E01"
# The undefined-instruction vector's word as the ELF file holds it.
word=$(arm-none-eabi-objdump -s -j .intvecs "$image" | awk '$1 == "0000" { print $3 }')
pkt m4,4 >&3
got=$(reply 11)
[ "$got" = "+\$$word#" ] || fail "memory read after the errors: '$got', the image has $word"
reply 2 >/dev/null
exec 4<>"/dev/tcp/127.0.0.1/$port"
second=$(timeout 5 cat <&4)
exec 4<&-
[[ $second == '$E.another debugger is attached to this simulator#'* ]] || fail "second connection: '$second'"
pkt '?' >&3
[[ $(reply 4) == '+$T0' ]] || fail "first connection lost after the second was refused"
pkt k >&3
exec 3<&-
sim_status 10
expect 'packet with a bad checksum' "$work/sim.err"
expect 'too long a packet discarded' "$work/sim.err"

# 7. SIGINT while the stub is busy answering a burst of reads, with the debugger's kill right
#    behind it (as `shell kill -INT` then the end of a batch session sends it): the interrupt came
#    first, so the run ends as interrupted (status 8), not as killed.
start "$image" --gdb-wait
exec 3<>"/dev/tcp/127.0.0.1/$port"
read_packet=$(pkt m0,800)
trap '' PIPE  # the stub may close the connection before the kill is written
for _ in $(seq 300); do printf '%s' "$read_packet"; done >&3
kill -INT $pid
pkt k >&3 2>/dev/null
cat <&3 >/dev/null 2>&1 &
sim_status 8
trap - PIPE
exec 3<&-
expect '^rm46sim: gdb: interrupted while the debugger at 127\.0\.0\.1:[0-9]+ held the target' "$work/sim.err"

if [ $failures -eq 0 ]; then
  echo "rm46sim gdb sessions: all checks passed"
else
  # Again at the end, where a shortened log still shows them.
  echo "rm46sim gdb sessions: $failures checks failed:"
  grep -h '^FAIL:' "$work/failed"
fi
exit $((failures > 0))
