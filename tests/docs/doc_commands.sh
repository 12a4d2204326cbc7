#!/usr/bin/env bash
# Runs every command that README.md and docs/*.md show, as shown, and checks what it prints and
# the status it exits with. The convention is in docs/testing.md ("Commands in the documentation"):
#
#   ```console                  a block of commands that are run
#   $ COMMAND                   a command (a line ending in \ goes on on the next one);
#   $ COMMAND   # status N      ... expected to exit with N (else 0)
#   EXPECTED LINE               lines after a command: each must appear in its output (standard
#                               output and error together), in this order; "..." matches any text
#   ```
#   ```console check-only       commands that need a board or take too long: each is parsed by
#                               bash, and each program of the project in it answers --help (status
#                               0, or a usage line) and knows every --option the command gives it
#
# Each command runs in bash from a scratch folder of its page that mirrors the repository (every
# top-level entry a link, build/ the build tree under test); state does not carry from one command
# to the next (cd, variables), files do. A line starting with "$ " in any other block is an error.
# An inline `code` span in the prose that starts with a program of the project is checked as a
# check-only command.
# Every docs/ page must start with a console block that runs.
#
#   doc_commands.sh REPO_ROOT BUILD_DIR WORK_DIR [PAGE.md ...]   (default: README.md, docs/*.md)
set -uo pipefail
root=$(cd "$1" && pwd) build=$(cd "$2" && pwd) work=$3
shift 3
timeout_s=${DOC_COMMAND_TIMEOUT:-180}
# The scripts take their build tree from BUILD_DIR when set; here it is the scratch folder's build/.
unset BUILD_DIR

pages=("$@")
if [ ${#pages[@]} -eq 0 ]; then
  pages=("$root/README.md")
  for p in "$root"/docs/*.md; do [ -e "$p" ] && pages+=("$p"); done
fi

failures=0 ran=0 checked=0
fail() {  # fail PAGE LINE MESSAGE
  echo "FAIL $1:$2: $3" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"

scratch_for() {  # scratch_for PAGE: a fresh folder mirroring the repository, build/ the tree under test
  local dir=$work/$(basename "$1" .md)
  rm -rf "$dir"
  mkdir -p "$dir"
  local e
  for e in "$root"/* "$root"/.[!.]*; do
    [ -e "$e" ] || continue
    case $(basename "$e") in build|.git) continue ;; esac
    ln -s "$e" "$dir/$(basename "$e")"
  done
  ln -s "$build" "$dir/build"
  echo "$dir"
}

# A glob pattern for an expected line: literal text, "..." for any text.
pattern_of() {
  local s=$1 out="" rest
  s=${s//\\/\\\\}
  s=${s//\*/\\*}
  s=${s//\?/\\?}
  s=${s//\[/\\[}
  while [[ $s == *...* ]]; do
    rest=${s#*...}
    out+="${s%%...*}*"
    s=$rest
  done
  echo "$out$s"
}

# run_command PAGE LINE SCRATCH COMMAND STATUS EXPECTED (expected lines joined by newlines)
run_command() {
  local page=$1 line=$2 dir=$3 cmd=$4 want=$5 expected=$6
  local out=$dir/.output.$line status
  (cd "$dir" && timeout "$timeout_s" bash -c "$cmd" >"$out" 2>&1 </dev/null)
  status=$?
  ran=$((ran + 1))
  if [ "$status" -eq 124 ]; then
    fail "$page" "$line" "timed out after $timeout_s s: $cmd"
    return
  fi
  if [ "$status" -ne "$want" ]; then
    fail "$page" "$line" "exit status $status, expected $want: $cmd"$'\n'"$(tail -n 15 "$out")"
    return
  fi
  local -a got
  mapfile -t got < <(tr -d '\r' <"$out" | sed 's/[[:space:]]*$//')
  local i=0 e pat
  while IFS= read -r e; do
    e=$(printf '%s' "$e" | sed 's/[[:space:]]*$//')
    [ -z "$e" ] && continue
    [[ $e =~ ^[[:space:]]*\.\.\.$ ]] && continue  # any lines, or none: lines may come between anyway
    pat=$(pattern_of "$e")
    while [ $i -lt ${#got[@]} ] && [[ ${got[$i]} != $pat ]]; do i=$((i + 1)); done
    if [ $i -ge ${#got[@]} ]; then
      fail "$page" "$line" "'$cmd' did not print (in this order) the line: $e"$'\n'"its output:"$'\n'"$(tail -n 40 "$out")"
      return
    fi
    i=$((i + 1))
  done <<<"$expected"
}

# The project's program a word names, or nothing: rm46sim, rm46bench, build/... executables, scripts/*.sh.
program_of() {  # program_of DIR WORD
  local dir=$1 w=$2
  case $w in
    rm46sim) echo "$build/sim/rm46sim" ;;
    rm46bench) echo "$build/tools/rm46bench/rm46bench" ;;
    build/*.elf|./build/*.elf) ;;  # an image, not a program
    build/*|./build/*|scripts/*.sh|./scripts/*.sh) [ -f "$dir/$w" ] && [ -x "$dir/$w" ] && echo "$dir/$w" ;;
  esac
}

# check_command PAGE LINE SCRATCH COMMAND: parsed by bash; each project program answers --help and
# knows the --options given to it.
check_command() {
  local page=$1 line=$2 dir=$3 cmd=$4
  checked=$((checked + 1))
  local said
  if ! said=$(bash -n -c "$cmd" 2>&1); then
    fail "$page" "$line" "bash cannot parse: $cmd"$'\n'"$said"
    return
  fi
  local -a words
  read -ra words <<<"$(printf '%s' "$cmd" | tr '\n' ' ')"
  local n=${#words[@]} i j prog help opts o sub
  for ((i = 0; i < n; i++)); do
    local w=${words[$i]#[\"\']}
    local at_start=0
    if [ $i -eq 0 ]; then at_start=1; else case ${words[$((i - 1))]} in '|'|'||'|'&&'|';'|'&'|*';') at_start=1 ;; esac; fi
    if [ $at_start -eq 1 ] && [[ $w == build/* || $w == ./build/* || $w == scripts/* || $w == ./scripts/* ]] && [ ! -e "$dir/$w" ]; then
      fail "$page" "$line" "no such program: $w (in: $cmd)"
      continue
    fi
    prog=$(program_of "$dir" "$w")
    [ -n "$prog" ] || continue
    if [[ $prog == */scripts/*.sh ]] && ! grep -q -- '--help)' "$prog"; then
      continue  # a script without --help: it exists and runs, nothing more to ask it
    fi
    sub=()
    j=$((i + 1))
    if [ $j -lt $n ] && [[ ${words[$j]} =~ ^[a-z][a-z-]*$ ]] && [[ $prog != */scripts/* ]]; then
      sub=("${words[$j]}")
      j=$((j + 1))
    fi
    if ! help=$(cd "$dir" && timeout 30 "$prog" "${sub[@]}" --help 2>&1) && ! grep -q -i "^usage:" <<<"$help"; then
      fail "$page" "$line" "'$w ${sub[*]} --help' failed: $help"
      continue
    fi
    opts=()
    for (( ; j < n; j++)); do
      o=${words[$j]}
      case $o in '|'|'||'|'&&'|';'|'&'|':::'|*';') break ;; esac
      o=${o#[[(]}
      o=${o%%[],)]*}
      [[ $o == --?* ]] && opts+=("${o%%=*}")
    done
    for o in "${opts[@]}"; do
      grep -q -E -- "${o}([^a-z0-9-]|\$)" <<<"$help" ||
        fail "$page" "$line" "'$w ${sub[*]}' has no option $o (its --help does not name it): $cmd"
    done
  done
}

# check_inline PAGE LINE SCRATCH PARAGRAPH: each inline `code` span of the paragraph that starts with
# a program of the project is a command too, checked as a check-only one.
check_inline() {
  local rest=$4 span
  while [[ $rest =~ \`([^\`]+)\` ]]; do
    span=${BASH_REMATCH[1]}
    rest=${rest#*"${BASH_REMATCH[0]}"}
    span=${span//\\|/|}
    case ${span%% *} in
      rm46sim|rm46bench|build/*|scripts/*.sh) [ -n "$(program_of "$3" "${span%% *}")" ] && check_command "$1" "$2" "$3" "$span" ;;
    esac
  done
}

for page in "${pages[@]}"; do
  name=${page#"$root"/}
  dir=$(scratch_for "$page")
  inblock=0 kind="" fence="" indent=0 first_block=1 lineno=0
  cmd="" cmd_line=0 cont=0 expected="" want=0
  flush() {
    if [ -n "$cmd" ]; then
      if [ "$kind" = check ]; then
        check_command "$name" "$cmd_line" "$dir" "$cmd"
      else
        run_command "$name" "$cmd_line" "$dir" "$cmd" "$want" "$expected"
      fi
    fi
    cmd="" expected="" want=0 cont=0
  }
  para="" para_line=0
  while IFS= read -r text || [ -n "$text" ]; do
    lineno=$((lineno + 1))
    if [ $inblock -eq 0 ]; then
      if [[ $text =~ ^([[:space:]]*)(\`\`\`+|~~~+)[[:space:]]*([^[:space:]\`]*)[[:space:]]*(.*)$ ]]; then
        indent=${#BASH_REMATCH[1]} fence=${BASH_REMATCH[2]} inblock=1 kind=other
        info=${BASH_REMATCH[3]} info_rest=${BASH_REMATCH[4]}
        check_inline "$name" "$para_line" "$dir" "$para"
        para=""
        if [ "$info" = console ]; then
          kind=run
          [[ $info_rest == *check-only* ]] && kind=check
        fi
        if [ $first_block -eq 1 ] && [[ $name == docs/* ]] && [ "$kind" != run ]; then
          fail "$name" "$lineno" "a docs page starts with a runnable example: its first block must be \`\`\`console"
        fi
        first_block=0
      elif [ -z "${text//[[:space:]]/}" ]; then
        check_inline "$name" "$para_line" "$dir" "$para"
        para=""
      else
        [ -z "$para" ] && para_line=$lineno
        para+="$text "
      fi
      continue
    fi
    if [[ $text =~ ^[[:space:]]*${fence:0:1}{${#fence},}[[:space:]]*$ ]]; then
      [ "$kind" = other ] || flush
      inblock=0
      continue
    fi
    # A block in a list item is indented as its fence is; its lines are read without that indent.
    [ "$indent" -gt 0 ] && [[ ${text:0:$indent} =~ ^[[:space:]]*$ ]] && text=${text:$indent}
    if [ "$kind" = other ]; then
      [[ $text == '$ '* ]] && fail "$name" "$lineno" "a command outside a \`\`\`console block (see docs/testing.md): $text"
      continue
    fi
    if [ $cont -eq 1 ]; then
      cmd+=$'\n'"$text"
      [[ $text == *\\ ]] || cont=0
    elif [[ $text == '$ '* ]]; then
      flush
      cmd=${text#'$ '} cmd_line=$lineno
      [[ $cmd == *\\ ]] && cont=1
    else
      if [ -z "$cmd" ]; then
        [ -n "$text" ] && fail "$name" "$lineno" "a console block's line before any '\$ ' command: $text"
      else
        expected+="$text"$'\n'
      fi
      continue
    fi
    if [ $cont -eq 0 ] && [[ $cmd =~ \#[[:space:]]*status[[:space:]]+([0-9]+)[[:space:]]*$ ]]; then
      want=${BASH_REMATCH[1]}
    fi
  done <"$page"
  check_inline "$name" "$para_line" "$dir" "$para"
  [ $inblock -eq 1 ] && fail "$name" "$lineno" "a code block is not closed"
done

echo "doc commands: ${#pages[@]} pages, $ran commands run, $checked checked only, $failures failures"
[ "$failures" -eq 0 ]
