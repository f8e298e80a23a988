#!/usr/bin/env bash
# affiliate-serve given its listening sockets, as under socket activation:
# with LISTEN_PID its own, it serves the sockets handed over (downloads on
# the first, /metrics only on the one named "metrics"), says which
# addresses it serves and that the configuration's listen is not used, at
# start, in a reload that changes it, and in --check under the same
# environment; with LISTEN_PID another process's, it leaves those sockets
# alone and listens where the configuration says.
#
# Usage: serve_sockets_test.sh AFFILIATE_SERVE AFFILIATE_STAMP
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
serve=$1 stamp_tool=$2
work=$(mktemp -d) && cd "$work" || exit 2
source "$here/../support/checks.sh"
source "$here/serve_support.sh"
trap 'stop_servers; rm -rf "$work"' EXIT

head -c 200000 /dev/urandom >setup.bin
expected setup.bin R-1 want
printf 'listen = 127.0.0.1:0\n[product setup]\npath = setup.bin\n' >serve.conf
handed_over() {  # handed_over self|other NAMES LOG ARGS...: sets pid and ports
  local whose=$1 names=$2 log=$3
  shift 3
  python3 "$here/hand_over_sockets.py" "$whose" "$names" -- "$serve" "$@" >ports.out 2>"$log" &
  pid=$!
  servers+=("$pid")
  wait_until 20 grep -q '^ports' ports.out || return 1
  read -r _ first second <ports.out
}
status_of() { curl -s -m 5 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$1$2"; }

# Handed over, named http and metrics: each socket in its part.
handed_over self http:metrics server.log --config serve.conf || exit 1
expect "handed over: it says where it serves, and that listen is not used" wait_until 20 grep -q \
  "\"event\":\"listening\",\"address\":\"127.0.0.1:$first\",\"metrics_address\":\"127.0.0.1:$second\",\"sockets\":\"handed over\",\"addresses\":\\[\"127.0.0.1:$first\",\"127.0.0.1:$second\"\\],\"note\":\"[^\"]*listen (127.0.0.1:0) is not used" server.log
expect "handed over: downloads on the first socket" bash -c \
  "curl -sf http://127.0.0.1:$first/download/setup/R-1 | cmp - want"
parts() { echo "$(status_of "$second" /metrics) $(status_of "$first" /metrics) $(status_of "$second" /download/setup/R-1)"; }
expect "handed over: /metrics on the one named metrics, and only there" test "$(parts)" == "200 404 404"
sed -i 's/^listen = .*/listen = 127.0.0.1:1/' serve.conf
kill -HUP "$pid"
expect "handed over: a reload that changes listen says it is not used" wait_until 20 \
  grep -q '"event":"reloaded",.*"note":"the listen addresses are not used: the sockets are handed over' server.log
kill -TERM "$pid" && wait "$pid"

# --check under the same environment names the sockets it would serve;
# run by hand, it says what a socket unit changes.
check_out=$(python3 "$here/hand_over_sockets.py" self http:metrics -- "$serve" --config serve.conf --check 2>&1)
read -r _ p1 p2 <<<"$check_out"
expect "--check with sockets handed over names them, and says listen is not used" grep -q \
  "^configuration valid: 1 product(s), serving the sockets handed over: 127.0.0.1:$p1, 127.0.0.1:$p2 (/metrics); listen (127.0.0.1:1) is not used$" \
  <<<"$check_out"
expect "--check run by hand gives listen, and what sockets handed over would change" grep -q \
  '^configuration valid: 1 product(s), listening on 127.0.0.1:1 (started with sockets handed over, as by a socket unit, it serves those instead, and listen is not used)$' \
  <(env -u LISTEN_PID -u LISTEN_FDS "$serve" --config serve.conf --check)

# Variables meant for another process: its sockets are not taken.
sed -i 's/^listen = .*/listen = 127.0.0.1:0/' serve.conf
handed_over other http:metrics other.log --config serve.conf || exit 1
wait_until 20 grep -q '"event":"listening"' other.log
own=$(grep -o '"event":"listening","address":"[^"]*' other.log | grep -o '[0-9]*$')
expect "another process's sockets: it listens where the configuration says" bash -c "
  ! grep -q 'handed over' other.log && test -n '$own' && test '$own' != '$first' &&
  curl -sf http://127.0.0.1:$own/download/setup/R-1 | cmp - want"
expect "another process's sockets: left alone, nothing answers on them" \
  test "$(status_of "$first" /healthz)" == 000
kill -TERM "$pid" && wait "$pid"
finish
