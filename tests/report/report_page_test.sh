#!/usr/bin/env bash
# The report's HTML page in headless Chromium: its charts show the days and
# the affiliates of the log (a day without downloads too), each bar as
# long as its count, the page fetches nothing, and a screenshot of it is
# left for a person to look at.
#
# Usage: report_page_test.sh AFFILIATE_REPORT SCREENSHOT_PNG
set -uo pipefail
report=$1 screenshot=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
source "$here/../support/checks.sh"
browser=${CHROMIUM:-$(command -v chromium || command -v chromium-browser)}
[[ -x $browser ]] || { echo "ERROR: no chromium on PATH (apt-get install chromium)"; exit 1; }
sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)  # Chromium will not start as root otherwise

# Downloads on the 1st, 2nd and 4th of January (UTC), none on the 3rd:
# R-1 three, R-2 two, the ID E9 2D 31 one; and a cut one that counts none.
line() {  # line TIME ID STATUS BYTES [EXTRA]
  printf '{"time":"%s","log_format":2,"client":"192.0.2.%s:4000","method":"GET","target":"/download/setup/x","product":"setup","id":"%s","status":%s,"size":100,"bytes":%s,"duration_ms":1.0%s}\n' \
    "$1" "$((RANDOM % 200))" "$2" "$3" "$4" "${5:-}"
}
{
  line 2027-01-01T08:00:00.000Z R-1 200 100
  line 2027-01-01T23:59:59.999Z R-2 200 100
  line 2027-01-02T00:00:00.000Z R-1 200 100
  line 2027-01-02T12:00:00.000Z R-2 200 100
  line 2027-01-02T13:00:00.000Z 'R-<&>' 200 40 ',"complete":false'
  line 2027-01-02T18:00:00.000Z '\u00E9-1' 200 100
  line 2027-01-04T09:00:00.000Z R-1 200 100
} >access.log
"$report" --format html -o report.html access.log

# A page beside it measures the report's bars as Chromium lays them out.
cat >measure.html <<'HTML'
<!DOCTYPE html>
<iframe id="page" src="report.html" width="1000" height="1400"></iframe>
<script>
  document.getElementById("page").onload = () => {
    const page = document.getElementById("page").contentDocument;
    const height = (element) => Math.round(element.getBoundingClientRect().height);
    const width = (element) => Math.round(element.getBoundingClientRect().width);
    const days = [...page.querySelectorAll("#downloads-per-day g.day")].map(
      (day) => `${day.dataset.day}=${day.dataset.downloads}:${height(day.querySelector("rect"))}`);
    const top = [...page.querySelectorAll("#top-affiliates g.affiliate")].map(
      (row) => `${row.dataset.id}=${row.dataset.downloads}:${width(row.querySelector("rect"))}:` +
               row.querySelector("text").textContent);
    const out = document.createElement("pre");
    out.id = "measured";
    out.textContent = `days ${days.join(" ")}\ntop ${top.join(" ")}\n`;
    document.body.append(out);
  };
</script>
HTML
timeout 60 "$browser" --headless --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --allow-file-access-from-files \
  --user-data-dir="$work/profile" "${sandbox[@]}" --virtual-time-budget=5000 \
  --dump-dom "file://$work/measure.html" >dom.html 2>browser.log
days=$(sed -n 's/.*<pre id="measured">days //p' dom.html)
top=$(sed -n 's/^top //p' dom.html)
echo "days: $days"
echo "top: $top"

# Each day's downloads, its bar as tall as they are (to a pixel), the
# tallest one plain to see, and the 3rd there with none.
expect "the day chart has every day from the first to the last, and no other" \
  test "$(grep -o '[0-9-]*=' <<<"$days" | tr -d '\n')" == "2027-01-01=2027-01-02=2027-01-03=2027-01-04="
expect "each day's downloads, by the UTC day they completed on" \
  test "$(grep -o '=[0-9]*' <<<"$days" | tr -d '\n')" == "=2=3=0=1"
expect "each day's bar is as tall as its downloads" awk -v days="$days" 'BEGIN {
  n = split(days, day, " ")
  for (i = 1; i <= n; ++i) { split(day[i], part, "[=:]"); count[i] = part[2]; height[i] = part[3] }
  if (height[2] < 100) exit 1
  for (i = 1; i <= n; ++i) {
    want = height[2] * count[i] / 3
    if (height[i] < want - 1 || height[i] > want + 1) exit 1
  }
}'
expect "the affiliate chart has the affiliates, most downloads first, non-ASCII IDs in hex" \
  test "$(grep -o '[^ ]*=[0-9]*' <<<"$top" | tr '\n' ' ')" == "R-1=3 R-2=2 hex:e92d31=1 R-&lt;&amp;&gt;=0 "
expect "their bars are as long as their counts, and labelled with product and ID" bash -c "
  grep -q 'R-1=3:[0-9]*:setup / R-1' <<<'$top' &&
  r1=\$(grep -o 'R-1=3:[0-9]*' <<<'$top' | cut -d: -f2) && r2=\$(grep -o 'R-2=2:[0-9]*' <<<'$top' | cut -d: -f2) &&
  test \$((r2 * 3)) -ge \$((r1 * 2 - 3)) -a \$((r2 * 3)) -le \$((r1 * 2 + 3))"
expect "the page fetches nothing: no script, link, image, font or URL" bash -c \
  "! grep -Eiq '<script|<link|<img|src=|href=|url\\(|@import|@font-face|https?:' report.html"
expect "the table has a row for every affiliate and the total" bash -c "
  test \$(grep -c '<tr><td>setup</td>' report.html) -eq 4 && grep -q '<th>Total</th><td></td><th class=\"number\">6</th>' report.html"

timeout 60 "$browser" --headless --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$work/profile" "${sandbox[@]}" \
  --hide-scrollbars --window-size=1000,1300 --screenshot="$screenshot" "file://$work/report.html" \
  >>browser.log 2>&1
expect "a screenshot of the page is in $screenshot" test -s "$screenshot"
finish
