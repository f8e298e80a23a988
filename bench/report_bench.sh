#!/usr/bin/env bash
# affiliate-report against jq, counting the same thing in the same 1 GiB
# log (downloads by the counting rule, distinct clients and bytes, per
# product and ID), one after the other in one run: the times side by side,
# and the report's peak memory over the log and over the log twice over
# (the same products, IDs, days and clients in twice the lines), which
# must be alike: it grows with those, not with the lines. The two must
# agree on every count.
# Usage: report_bench.sh AFFILIATE_REPORT   (LOG_MIB: the log's size, 1024)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
report=$(realpath "$1")
log_mib=${LOG_MIB:-1024}
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
cd "$work"

python3 "$here/access_log.py" "$log_mib"
echo "== a log of $(($(stat -c %s access.log) >> 20)) MiB, $(wc -l <access.log) lines"

# The same count as a jq pipeline: jq reads each line and applies the
# rule, awk adds up downloads, distinct client addresses among them, and
# every byte sent, per product and ID. (jq alone, with a reduce over the
# whole log, is ten times slower still.)
jq_program='
  select(.product and .id)
  | (.method == "GET" and .complete != false
     and (.status == 200 or (.status == 206
          and ((.range | split("-")[1] | tonumber) + 1 == .size)))) as $download
  | [.product, .id, (if $download then 1 else 0 end),
     (if $download then .client | sub(":[0-9]+$"; "") else "" end), .bytes]
  | @tsv'
add_up='
  { key = $1 "," $2; bytes[key] += $5 }
  $3 == 1 { downloads[key]++; if (!seen[key SUBSEP $4]++) clients[key]++ }
  END { for (key in bytes) printf "%s,%d,%d,%.0f\n", key, downloads[key], clients[key], bytes[key] }'
jq_count() { jq -r "$jq_program" access.log | awk -F'\t' "$add_up"; }

seconds() { /usr/bin/time -f '%e %M' -o "$1" "${@:2}"; }
seconds report.time "$report" --format csv access.log >report.csv
seconds twice.time bash -c "cat access.log access.log | '$report' --format csv" >/dev/null
export jq_program add_up
seconds jq.time bash -c "$(declare -f jq_count); jq_count" >jq.csv

tail -n +2 report.csv | sort >report.sorted
sort jq.csv >jq.sorted
if cmp -s report.sorted jq.sorted; then
  echo "the report and jq agree on all $(wc -l <report.sorted) products and IDs"
else
  echo "ERROR: the report and jq disagree:"
  diff report.sorted jq.sorted | head
  exit 1
fi
read -r report_s report_kb <report.time
read -r twice_s twice_kb <twice.time
read -r jq_s jq_kb <jq.time
printf '%-32s %10s %14s\n' "" "seconds" "peak memory"
printf '%-32s %10s %11s MiB\n' "affiliate-report, all" "$report_s" $((report_kb >> 10)) \
  "affiliate-report, twice, piped" "$twice_s" $((twice_kb >> 10)) \
  "jq | awk, all" "$jq_s" $((jq_kb >> 10))
ratio=$(awk -v r="$report_s" -v j="$jq_s" 'BEGIN { printf "%.1f", j / (r > 0 ? r : 0.01) }')
echo "affiliate-report takes 1/$ratio of jq's time (the goal: 1/20 or less)"
awk -v r="$ratio" 'BEGIN { exit !(r >= 20) }' || { echo "ERROR: slower than the goal"; exit 1; }
