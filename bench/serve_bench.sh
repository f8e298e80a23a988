#!/usr/bin/env bash
# affiliate-serve against nginx serving pre-stamped copies of the same files
# with sendfile on: same machine, same clients, same number of workers, one
# run. Prints throughput for a 100 MiB signed installer at 16 connections
# and a 1 MiB file at 64, CPU seconds per GiB sent, requests per second for
# HEAD and 4 KiB ranges, and resident memory with 1,000 slow downloads open.
# wrk is the client, but for HEAD, where it waits for a body that a HEAD
# response has not: there four ab processes (-k) share the connections.
#
# Usage: serve_bench.sh AFFILIATE_SERVE AFFILIATE_STAMP WRITE_TEST_PE [SECONDS [WORKERS]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
serve=$(realpath "$1") stamp_tool=$(realpath "$2") write_pe=$(realpath "$3")
seconds=${4:-10} workers=${5:-4}
slow_downloads=1000
work=$(mktemp -d) && chmod 755 "$work" && cd "$work"
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
ulimit -n "$(ulimit -Hn)"
ticks=$(getconf CLK_TCK)

echo "Preparing: a 100 MiB signed installer and a 1 MiB file (workers: $workers, runs: ${seconds}s)"
"$write_pe" big-unsigned.exe $((100 << 20))
source "$here/../tests/support/signing.sh"
make_signers
sign big-unsigned.exe big.exe >/dev/null
head -c $((1 << 20)) /dev/urandom >small.bin
mkdir www
"$stamp_tool" set big.exe BENCH-1 -o www/big.exe 2>/dev/null
"$stamp_tool" set small.bin BENCH-1 -o www/small.bin 2>/dev/null

nginx_port=18480 serve_port=18481
mkdir nginx
cat >nginx/nginx.conf <<CONF
worker_processes $workers;
worker_rlimit_nofile 65536;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 16384; }
http {
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  access_log $work/nginx/access.log;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
"$(command -v nginx || echo /usr/sbin/nginx)" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=("$nginx_pid")
cat >serve.conf <<CONF
listen = 127.0.0.1:$serve_port
threads = $workers
max_connections_per_client = 100000
max_connections = 100000
[product big]
path = $work/big.exe
[product small]
path = $work/small.bin
CONF
"$serve" --config serve.conf 2>serve-access.log &
serve_pid=$!
pids+=("$serve_pid")
sleep 1

# The processes that serve: nginx's master and workers, or the one server.
processes() {
  if [[ $1 == nginx ]]; then echo "$nginx_pid" $(pgrep -P "$nginx_pid"); else echo "$serve_pid"; fi
}
cpu_ticks() {
  local total=0 pid
  for pid in $(processes "$1"); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
rss_kib() {
  local total=0 pid
  for pid in $(processes "$1"); do
    total=$((total + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}
url() {
  if [[ $1 == nginx ]]; then echo "http://127.0.0.1:$nginx_port/$2"; else
    echo "http://127.0.0.1:$serve_port/download/${2%%.*}/BENCH-1"; fi
}
cat >bytes.lua <<'LUA'
done = function(summary, latency, requests)
  io.write(string.format("BYTES %d REQUESTS %d\n", summary.bytes, summary.requests))
end
LUA
cat >range.lua <<'LUA'
wrk.headers["Range"] = "bytes=4096-8191"
done = function(summary, latency, requests)
  io.write(string.format("BYTES %d REQUESTS %d\n", summary.bytes, summary.requests))
end
LUA

declare -A result
# wrk_run NAME SERVER FILE CONNECTIONS SCRIPT: bytes/s, requests/s and CPU s/GiB.
wrk_run() {
  local name=$1 server=$2 file=$3 connections=$4 script=$5 before after out bytes requests
  before=$(cpu_ticks "$server")
  out=$(wrk -t4 -c"$connections" -d"${seconds}s" -s "$script" "$(url "$server" "$file")")
  after=$(cpu_ticks "$server")
  bytes=$(grep -o 'BYTES [0-9]*' <<<"$out" | cut -d' ' -f2)
  requests=$(grep -o 'REQUESTS [0-9]*' <<<"$out" | cut -d' ' -f2)
  if grep -q 'Non-2xx' <<<"$out"; then echo "$server $name: errors"; echo "$out"; exit 1; fi
  result[$name.$server.bps]=$(awk -v b="$bytes" -v s="$seconds" 'BEGIN {print b / s}')
  result[$name.$server.rps]=$(awk -v r="$requests" -v s="$seconds" 'BEGIN {print r / s}')
  result[$name.$server.cpu]=$(awk -v t=$((after - before)) -v k="$ticks" -v b="$bytes" \
    'BEGIN {print (t / k) / (b / 1073741824)}')
}
head_run() {
  local server=$1 i total=0 ab_pids=()
  for i in 1 2 3 4; do
    ab -i -k -q -c 16 -t "$seconds" -n 100000000 "$(url "$server" big.exe)" >"ab-$server-$i.log" 2>&1 &
    ab_pids+=($!)
  done
  wait "${ab_pids[@]}"
  for i in 1 2 3 4; do
    grep -q '^Failed requests: *0$' "ab-$server-$i.log" || { cat "ab-$server-$i.log"; exit 1; }
    total=$(awk -v t="$total" '/^Requests per second/ {print t + $4}' "ab-$server-$i.log")
  done
  result[head.$server.rps]=$total
}
memory_run() {
  local server=$1 idle held path
  path=$(if [[ $server == nginx ]]; then echo '/big.exe?{n}'; else echo '/download/big/S{n}'; fi)
  port=$(if [[ $server == nginx ]]; then echo $nginx_port; else echo $serve_port; fi)
  idle=$(rss_kib "$server")
  python3 "$here/../tests/serve/http_client.py" "$port" slow "$slow_downloads" "$path" 4 >slow.log &
  local client=$!
  for _ in $(seq 100); do grep -q holding slow.log && break; sleep 0.1; done
  sleep 1
  held=$(rss_kib "$server")
  wait "$client"
  result[memory.$server.idle]=$idle
  result[memory.$server.per]=$(awk -v i="$idle" -v h="$held" -v n=$slow_downloads 'BEGIN {print (h - i) / n}')
}

for server in nginx serve; do
  # Warm the page cache and each server's first paths.
  curl -sf -o /dev/null "$(url "$server" big.exe)"
  curl -sf -o /dev/null "$(url "$server" small.bin)"
  wrk_run big "$server" big.exe 16 bytes.lua
  wrk_run small "$server" small.bin 64 bytes.lua
  wrk_run range "$server" big.exe 64 range.lua
  head_run "$server"
  memory_run "$server"
done
curl -sf "$(url serve big.exe)" | cmp - www/big.exe

gib() { awk -v v="$1" 'BEGIN {printf "%.2f GiB/s", v / 1073741824}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b / a}'; }
echo
printf '%-40s %16s %16s %7s  %s\n' "" nginx affiliate-serve ratio aim
row() { printf '%-40s %16s %16s %7s  %s\n' "$@"; }
row "100 MiB signed, 16 connections" "$(gib "${result[big.nginx.bps]}")" \
  "$(gib "${result[big.serve.bps]}")" "$(ratio "${result[big.nginx.bps]}" "${result[big.serve.bps]}")" ">= 0.9"
row "1 MiB, 64 connections" "$(gib "${result[small.nginx.bps]}")" \
  "$(gib "${result[small.serve.bps]}")" "$(ratio "${result[small.nginx.bps]}" "${result[small.serve.bps]}")" ">= 0.9"
row "CPU seconds per GiB (100 MiB)" "$(printf %.3f "${result[big.nginx.cpu]}")" \
  "$(printf %.3f "${result[big.serve.cpu]}")" "$(ratio "${result[big.nginx.cpu]}" "${result[big.serve.cpu]}")" "<= 1.2"
row "CPU seconds per GiB (1 MiB)" "$(printf %.3f "${result[small.nginx.cpu]}")" \
  "$(printf %.3f "${result[small.serve.cpu]}")" "$(ratio "${result[small.nginx.cpu]}" "${result[small.serve.cpu]}")" "<= 1.2"
row "HEAD requests/s (4 ab x 16 connections)" "$(printf %.0f "${result[head.nginx.rps]}")" \
  "$(printf %.0f "${result[head.serve.rps]}")" "$(ratio "${result[head.nginx.rps]}" "${result[head.serve.rps]}")" ">= 0.7"
row "4 KiB range requests/s (64 connections)" "$(printf %.0f "${result[range.nginx.rps]}")" \
  "$(printf %.0f "${result[range.serve.rps]}")" "$(ratio "${result[range.nginx.rps]}" "${result[range.serve.rps]}")" ">= 0.7"
row "resident memory idle (KiB)" "${result[memory.nginx.idle]}" "${result[memory.serve.idle]}" "" ""
row "KiB per slow download (1,000 open)" "$(printf %.1f "${result[memory.nginx.per]}")" \
  "$(printf %.1f "${result[memory.serve.per]}")" "" "a few KiB"
