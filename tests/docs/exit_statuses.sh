#!/usr/bin/env bash
# docs/exit-statuses.md's table against the statuses the simulator defines (the kExit* constants of
# sim/board/simulator.hpp): every constant has its row with its number, no row names a status the
# code does not define, and no other page keeps a table of its own. The examples on that page, run
# by docs.Commands, check the statuses the program actually gives.
#   exit_statuses.sh REPO_ROOT
set -uo pipefail
root=$1
page=$root/docs/exit-statuses.md
header=$root/sim/board/simulator.hpp
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

code=$(sed -n 's/^inline constexpr int \(kExit[A-Za-z]*\) = \([0-9]*\);.*/\2 \1/p' "$header" | sort -n)
table=$(sed -n 's/^| *\([0-9][0-9]*\) *| *`\(kExit[A-Za-z]*\)` *|.*/\1 \2/p' "$page" | sort -n)
[ -n "$code" ] || fail "no kExit constants found in $header"
[ -n "$table" ] || fail "no status rows (| N | \`kExitName\` | meaning |) found in $page"

while read -r n name; do
  [ -z "$n" ] && continue
  row=$(awk -v name="$name" '$2 == name { print $1 }' <<<"$table")
  if [ -z "$row" ]; then
    fail "$name = $n in sim/board/simulator.hpp has no row in docs/exit-statuses.md"
  elif [ "$row" != "$n" ]; then
    fail "docs/exit-statuses.md gives $name as $row; sim/board/simulator.hpp defines it as $n"
  fi
done <<<"$code"
while read -r n name; do
  [ -z "$n" ] && continue
  awk -v name="$name" '$2 == name { f = 1 } END { exit !f }' <<<"$code" ||
    fail "docs/exit-statuses.md has a row for $name ($n), which sim/board/simulator.hpp does not define"
done <<<"$table"
dups=$(awk '{ print $1 }' <<<"$table" | uniq -d)
[ -z "$dups" ] || fail "docs/exit-statuses.md has more than one row for status $dups"

# One table: the other pages link to it instead of listing statuses themselves.
for other in "$root/README.md" "$root"/docs/*.md; do
  [ "$other" = "$page" ] && continue
  if grep -q -E '^Exit statuses: 0 |^\| *Status *\| *(Constant|Meaning)' "$other"; then
    fail "${other#"$root"/} lists exit statuses; link to docs/exit-statuses.md instead"
  fi
done

[ "$failed" -eq 0 ] && echo "exit statuses: $(wc -l <<<"$code") statuses, the table agrees with the code"
exit "$failed"
