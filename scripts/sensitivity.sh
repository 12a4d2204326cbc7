#!/usr/bin/env bash
# How much the benchmark's counts depend on the FP figures nobody has measured: the benchmark image
# run with one change of the r4f model's parameters at a time (rm46sim --timing-params), pass 2
# cycles of each routine, as a Markdown table.
#
#   scripts/sensitivity.sh [IMAGE]     default: build/firmware/rm46_bench.elf
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
image=${1:-$build/firmware/rm46_bench.elf}
sim=$build/sim/rm46sim
[ -x "$sim" ] || { echo "sensitivity.sh: $sim not built (scripts/build.sh)" >&2; exit 2; }
[ -f "$image" ] || { echo "sensitivity.sh: no image $image" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The FP table's distances to an FP operation, as sim/timing/r4f/params.hpp sets them.
toEarly="Mov:2 Arith:2 AddMul:3 Mac:6 DivSqrt:17 Load32:2 CoreToFp:2 ArithD:2 CmpD:2 AddMulD:10 MacD:20 DivSqrtD:97
         Cvt:8 Load64:3"
json() { local s="$*"; echo "{${s%, }}"; }
earlier="" nopair=""
for e in $toEarly; do
  earlier+="\"kFpTiming.${e%%:*}.toEarly\": $((${e##*:} - 1)), "
  nopair+="\"kFpTiming.${e%%:*}.pairs\": false, "
done
json "" > "$work/today.json"
json '"kFpTiming.Cvt.toEarly": 4, "kFpTiming.Cvt.toVmov": 4, "kFpTiming.Cvt.toAcc": 4' > "$work/cvt4.json"
json "$earlier" > "$work/fp-1.json"
json '"kFpTiming.AddMul.toEarly": 4, "kFpTiming.AddMul.toVmov": 3, "kFpTiming.AddMul.toAcc": 3' > "$work/addmul+1.json"
json "$nopair" > "$work/nopair.json"
rows=("today:today" "VCVT result distance 8 → 4:cvt4" "every FP→FP distance −1:fp-1"
      "VADD/VMUL one cycle slower:addmul+1" "no FP/integer pairing:nopair")
routines="sinf cosf arm_sin_f32 arm_cos_f32 arm_sin_cos_f32"
echo "| change | \`sinf\` | \`cosf\` | \`arm_sin_f32\` | \`arm_cos_f32\` | \`arm_sin_cos_f32\` |"
echo "|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
  name=${row%%:*} file=$work/${row##*:}.json
  "$sim" "$image" --timing-params "$file" -q > "$work/out.txt"
  line="| $name |"
  for r in $routines; do
    # the second of the three passes: the predictors have learnt the code
    n=$(tr -d '\r' < "$work/out.txt" | grep "^$r(" | sed -n 2p | sed 's/.*took \([0-9]*\) cycles.*/\1/')
    line+=" $n |"
  done
  echo "$line"
done
