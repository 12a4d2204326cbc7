#!/usr/bin/env bash
# rm46bench read's report page (index.html) of a sweep run on the simulator, in headless Chromium:
# it loads with no console message, every plot decodes, and the screenshot holds the page down to
# the last plot. The page itself: the run's facts, a row per routine and class, every plot inlined,
# nothing fetched from elsewhere.
#   report_page.sh RM46SIM RM46BENCH SWEEP_IMAGE WORK_DIR
set -uo pipefail
sim=$1 bench=$2 image=$3 work=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

"$sim" "$image" -q --report run.json >capture.txt 2>sim.err || { cat sim.err; echo "FAIL: the sweep run failed"; exit 1; }
"$bench" read capture.txt --out results --sim-report run.json >table.txt 2>bench.err ||
  { cat bench.err; echo "FAIL: rm46bench read failed"; exit 1; }
page=results/index.html
[ -s "$page" ] || { echo "FAIL: no $page"; exit 1; }

build=$(sed -n 's/^RM46SWEEP format=1 build=\([0-9a-f]*\) .*/\1/p' capture.txt)
grep -q "<th>image</th><td>build $build " "$page" || fail "the page does not name the image's build id $build"
grep -q '<th>timing model</th><td>r4f (rm46sim' "$page" || fail "the page does not name the timing model"
grep -q '<th>engine</th><td>Unicorn ' "$page" || fail "the page does not name the engine"
grep -Eq '<th>read</th><td>[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC</td>' "$page" || fail "the page has no date"
rows=$(grep -c '"routine":' results/results.json)
[ "$(grep -c '^<tr><td>' "$page")" = "$rows" ] || fail "the page's table has not the $rows rows of results.json"
plots=$(ls results/plots/*.svg | wc -l)
[ "$(grep -c '<img alt="[^"]*" src="data:image/svg+xml;base64,' "$page")" = "$plots" ] ||
  fail "the page does not inline the $plots plots"
grep -Eqi '<script|(src|href)="(https?:)?//' "$page" && fail "the page has a script or fetches something"

if ! command -v chromium >/dev/null; then
  echo "FAIL: chromium is not installed (Debian package chromium; scripts/setup.sh installs it)"
  exit 1
fi
browser() {  # browser ARGS...: headless, no network, a profile of its own; the log on stdout
  local flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
    --disable-component-update --disable-sync --hide-scrollbars --enable-logging=stderr --v=0)
  [ "$(id -u)" = 0 ] && flags+=(--no-sandbox)  # Chromium refuses to run as root with its sandbox
  local profile
  profile=$(mktemp -d)
  timeout 120 chromium "${flags[@]}" --user-data-dir="$profile" "$@" 2>&1
  rm -rf "$profile"
}

# The page as it is: no console message at all.
browser --window-size=1280,1000 --screenshot="$work/top.png" "file://$work/$page" >load.log
grep -F ':CONSOLE' load.log && fail "the page logs to the console"
[ -s top.png ] || fail "no screenshot"

# A copy with a probe at its end: every image decoded, and the page's height for the whole screenshot.
sed 's|</body>|<script>addEventListener("load", () => { const i = [...document.images]; console.log("probe images " + i.length + " broken " + i.filter(x => !x.complete \|\| x.naturalWidth == 0).length + " height " + document.documentElement.scrollHeight); });</script></body>|' \
  "$page" >results/probe.html
browser --window-size=1280,1000 --screenshot="$work/probe.png" "file://$work/results/probe.html" >probe.log
probe=$(grep -o '"probe images [0-9]* broken [0-9]* height [0-9]*"' probe.log)
read -r _ _ images _ broken _ height <<<"${probe//\"/}"
[ "${images:-}" = "$plots" ] || fail "the browser found ${images:-no} images, not the $plots plots: $probe"
[ "${broken:-1}" = 0 ] || fail "$broken plots did not decode"
# The whole page in one screenshot (look at it: the table and every plot).
browser --window-size=1280,"${height:-1000}" --screenshot="$work/page.png" "file://$work/$page" >/dev/null
[ -s page.png ] || fail "no screenshot of the whole page"
echo "screenshot of the whole page (1280 x ${height:-?}): $work/page.png"
[ $failures = 0 ] && echo "report page: all checks passed"
exit $((failures > 0))
