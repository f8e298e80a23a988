#!/usr/bin/env bash
# affiliate-serve stays up and stops cleanly whatever goes on around it: a
# download still running when the shutdown's grace ends, a second SIGTERM,
# a log that nobody reads, the smallest settings --check accepts, clients
# that trickle a byte a second into refused connections, and a flood of
# connections over the limits. Run against the sanitized build, the exits
# are LeakSanitizer's and UBSan's verdict too.
#
# Usage: serve_stays_up_test.sh AFFILIATE_SERVE AFFILIATE_STAMP
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
serve=$1 stamp_tool=$2
work=$(mktemp -d) && cd "$work" || exit 2
source "$here/../support/checks.sh"
source "$here/serve_support.sh"
readers=()
trap 'stop_servers; for reader in "${readers[@]}"; do kill "$reader" 2>/dev/null; done; rm -rf "$work"' EXIT

head -c $((12 << 20)) /dev/urandom >big.bin
# config NAME SETTINGS...: NAME.conf serving big.bin, with SETTINGS lines.
config() {
  local name=$1
  shift
  { echo "listen = 127.0.0.1:0"; printf '%s\n' "$@"; printf '[product big]\npath = big.bin\n'; } >"$name.conf"
}
# exits_within SECONDS PID: PID exits within SECONDS; its status in exit_status.
exits_within() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$2" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
  kill -0 "$2" 2>/dev/null && return 1
  wait "$2"
  exit_status=$?
}

# Refused connections that trickle a byte a second, from the start: the
# server closes each within its 30 seconds of lingering. Checked at the end.
config linger "max_connections = 1" "header_timeout = 2"
start_server linger.conf linger.log || exit 1
linger_pid=$pid
client "$port" trickle 21 45 >trickle.out &
trickle=$!

# The grace ends with a download still running: exit 0, the download cut
# and logged as such. Connections take the threads in turn: after one
# request, the download is on the second thread, whose event loop ends
# after the first one's.
config grace "shutdown_grace = 1" "threads = 2"
start_server grace.conf grace.log || exit 1
curl -sf -o /dev/null "http://127.0.0.1:$port/healthz"
client "$port" fetch /download/big/R-1 grace.got 1000000 >grace.status &
slow=$!
started grace.got
kill -TERM "$pid"
exit_status=
exits_within 10 "$pid"
expect "the grace ends with a download running: exit 0 (status $exit_status)" \
  test "${exit_status:-1}" -eq 0
wait "$slow"
expect "the download running at the grace's end was cut short" grep -qx '200 incomplete' grace.status
expect "and logged, as cut" grep -q '"target":"/download/big/R-1",.*"status":200,.*"complete":false' grace.log
expect "and the stop is logged with it" grep -q '"event":"stopped","abandoned_connections":1' grace.log

# A second SIGTERM: exit 0 at once, the download cut and logged.
config twice "shutdown_grace = 60" "threads = 2"
start_server twice.conf twice.log || exit 1
curl -sf -o /dev/null "http://127.0.0.1:$port/healthz"
client "$port" fetch /download/big/R-2 twice.got 1000000 >twice.status &
slow=$!
started twice.got
kill -TERM "$pid"
wait_until 10 grep -q '"event":"stopping"' twice.log
kill -TERM "$pid"
exit_status=
exits_within 10 "$pid"
expect "a second SIGTERM: exit 0 at once (status $exit_status)" test "${exit_status:-1}" -eq 0
wait "$slow"
expect "the download running at the second SIGTERM was cut short and logged" bash -c "
  grep -qx '200 incomplete' twice.status &&
  grep -q '\"target\":\"/download/big/R-2\",.*\"complete\":false' twice.log"

# A log nobody reads any more (a stuck shipper): requests are answered
# still, lines are dropped and counted, and said to be missing once the
# log is read again.
# reader OUT RESUME: copies the log's first line to OUT, then reads no more
# until the file RESUME exists.
reader() {
  exec python3 -c '
import os, sys, time
out = open(sys.argv[1], "wb", buffering=0)
out.write(sys.stdin.buffer.readline())
while not os.path.exists(sys.argv[2]):
    time.sleep(0.05)
for line in sys.stdin.buffer:
    out.write(line)' "$@"
}
config stuck
mkfifo stuck.fifo
reader stuck.log stuck.resume <stuck.fifo &
readers+=($!)
"$serve" --config stuck.conf 2>stuck.fifo &
pid=$!
servers+=("$pid")
wait_until 20 grep -q '"event":"listening"' stuck.log
port=$(grep -o '"address":"[^"]*' stuck.log | grep -o '[0-9]*$')
curl -s -o /dev/null "http://127.0.0.1:$port/healthz?[1-12000]"
expect "a log nobody reads: requests are still answered" \
  bash -c "curl -s -m 5 'http://127.0.0.1:$port/healthz' | grep -qx ok"
dropped=$(curl -s -m 5 "http://127.0.0.1:$port/metrics" | grep '^affiliate_serve_log_lines_dropped_total' | cut -d' ' -f2)
expect "a log nobody reads: lines are dropped, and counted ($dropped)" test "${dropped:-0}" -gt 0
touch stuck.resume
expect "read again: the log says how many lines it dropped" \
  wait_until 20 grep -q '"event":"log_lines_dropped","count":[0-9]*' stuck.log
kill -TERM "$pid"
exit_status=
exits_within 10 "$pid"
expect "the server stops cleanly (status $exit_status)" test "${exit_status:-1}" -eq 0

# Stopping while the log is stuck: the log waits a moment, not forever.
config stuck-stop
mkfifo stuck-stop.fifo
reader stuck-stop.log stuck-stop.resume <stuck-stop.fifo &
readers+=($!)
"$serve" --config stuck-stop.conf 2>stuck-stop.fifo &
pid=$!
servers+=("$pid")
wait_until 20 grep -q '"event":"listening"' stuck-stop.log
port=$(grep -o '"address":"[^"]*' stuck-stop.log | grep -o '[0-9]*$')
curl -s -o /dev/null "http://127.0.0.1:$port/healthz?[1-2000]"
kill -TERM "$pid"
exit_status=
exits_within 10 "$pid"
expect "SIGTERM while the log is stuck: exit 0 all the same (status $exit_status)" \
  test "${exit_status:-1}" -eq 0
touch stuck-stop.resume

# The smallest head --check accepts, one connection at most: every answer
# that closes the connection, and the refusals, are sent, and nothing fails.
config small "max_header_bytes = 256" "max_connections = 1"
expect "--check accepts the smallest settings" "$serve" --config small.conf --check
start_server small.conf small.log || exit 1
raw() { printf "$1" | client "$port" raw; }
expect "max_header_bytes 256: Connection: close is answered" \
  test "$(raw 'GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n')" == "200 closed"
expect "max_header_bytes 256: HTTP/1.0 is answered" test "$(raw 'GET /healthz HTTP/1.0\r\n\r\n')" == "200 closed"
expect "max_header_bytes 256: garbage gets 400" test "$(raw 'GET / HTTP/1.1\r\nHost\r\n\r\n')" == "400 closed"
expect "max_header_bytes 256: a longer head gets 431" \
  test "$(raw "GET /healthz HTTP/1.1\r\nHost: t\r\nX: $(head -c 300 /dev/zero | tr '\0' a)\r\n\r\n")" == "431 closed"
# One connection held, then 100 more at once: at most 64 are told 503, the
# rest are closed unanswered, and all of them at once.
read -r _ answered _ unanswered < <(client "$port" refused 101)
expect "100 connections over the limit: $answered told 503, $unanswered closed unanswered" \
  test "$answered" -ge 1 -a "$answered" -le 64 -a $((answered + unanswered)) -eq 100
expect "after all of it, the server answers" wait_until 10 bash -c "curl -sf 'http://127.0.0.1:$port/healthz'"
expect "and no handler failed" bash -c "
  curl -sf 'http://127.0.0.1:$port/metrics' | grep -qx 'affiliate_serve_handler_failures_total 0' &&
  ! grep -q handler_failed small.log"
kill -TERM "$pid"
exit_status=
exits_within 10 "$pid"
expect "the server stops cleanly (status $exit_status)" test "${exit_status:-1}" -eq 0

for setting in "send_timeout = 0" "idle_timeout = 0" "header_timeout = 0" "max_header_bytes = 255"; do
  config zero "$setting"
  output=$("$serve" --config zero.conf --check 2>&1)
  expect "--check refuses $setting, saying the range" bash -c "
    test $? -eq 2 && grep -q 'takes a whole number .*from [0-9]* to [0-9]*, not \"[0-9]*\"' <<<'$output'"
done

wait "$trickle"
read -r _ closed _ after <trickle.out
expect "21 connections trickling a byte a second: all closed ($closed), the last after ${after}s" \
  test "$closed" -eq 21 -a "$after" -le 36
kill -TERM "$linger_pid"
exit_status=
exits_within 10 "$linger_pid"
expect "the server stops cleanly (status $exit_status)" test "${exit_status:-1}" -eq 0
finish
