#!/bin/bash
# Inside the container: requests URL one after another while COMMAND runs
# and a second after, at most 120 s, with a slow download under way from
# before COMMAND starts; counts the requests refused, slow (above a
# second) and failed otherwise. Exits 0 when none was, COMMAND exited 0
# and the slow download came in full.
#
# Usage: systemd_request_loop.sh URL COMMAND...
url=$1
shift
size=$(curl -sf -o /dev/null -w '%{size_download}' "$url") || { echo "no download before: $url"; exit 1; }
# 4 MiB at 2 MiB/s: under way while the command runs.
curl -sf --limit-rate 2M -o /tmp/slow.download -w '%{http_code}' "$url" >/tmp/slow.status 2>&1 &
slow_pid=$!
sleep 0.3
"$@" >/tmp/command.log 2>&1 &
command_pid=$!
sent=0 refused=0 slow=0 failed=0 end=$((SECONDS + 120)) after= longest=0
while ((SECONDS < end)); do
  if ! kill -0 "$command_pid" 2>/dev/null; then
    [[ -n $after ]] || after=$((SECONDS + 1))
    ((SECONDS >= after)) && break
  fi
  out=$(curl -s -o /dev/null -w '%{http_code} %{size_download} %{time_total}' --max-time 10 "$url")
  status=$?
  read -r code bytes seconds <<<"$out"
  sent=$((sent + 1))
  if ((status == 7)); then
    refused=$((refused + 1))
    echo "refused: $out"
  elif ((status != 0)) || [[ $code != 200 || $bytes != "$size" ]]; then
    failed=$((failed + 1))
    echo "failed (curl $status): $out"
  fi
  longest=$(awk -v t="${seconds:-99}" -v m="$longest" 'BEGIN { print (t > m ? t : m) }')
  if awk -v t="${seconds:-99}" 'BEGIN { exit !(t > 1) }'; then
    slow=$((slow + 1))
    echo "slow: $out"
  fi
done
wait "$command_pid"
command_status=$?
wait "$slow_pid"
slow_status=$?
slow_bytes=$(stat -c %s /tmp/slow.download 2>/dev/null || echo 0)
echo "$* exit $command_status; sent $sent, refused $refused, slow $slow (longest ${longest} s), failed $failed;" \
  "download under way: $slow_bytes of $size bytes (curl $slow_status)"
((command_status != 0)) && cat /tmp/command.log
((command_status == 0 && sent >= 5 && refused == 0 && slow == 0 && failed == 0 &&
  slow_status == 0 && slow_bytes == size))
