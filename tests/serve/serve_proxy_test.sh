#!/usr/bin/env bash
# affiliate-serve behind the example nginx site (examples/serve/nginx-tls.conf,
# TLS and all, on free ports) with the example configuration: 2,000
# downloads at once from fifty client addresses are all served; the log
# names each download's client, never the proxy, and no client can name
# itself another through the proxy or around it, and a trusted peer's
# downloads that name no client are counted and logged; the 65th download at once
# from one client gets 503 with Retry-After from nginx, and, with the
# server's own limit below nginx's, from the server, while another client
# is served; /metrics is on its own listener, free of clients, and counts
# the downloads that completed.
#
# Usage: serve_proxy_test.sh AFFILIATE_SERVE AFFILIATE_STAMP EXAMPLES_DIR   (exit 77: skipped)
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
serve=$1 stamp_tool=$2 examples=$3
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx ]] || { echo "SKIPPED: no nginx"; exit 77; }
work=$(mktemp -d) && cd "$work" || exit 2
source "$here/../support/checks.sh"
source "$here/serve_support.sh"
nginx_pid=
trap 'stop_servers; [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null; rm -rf "$work"' EXIT
ulimit -n "$(ulimit -Hn)"

head -c $((16 << 20)) /dev/urandom >setup.exe
# The example configuration, its product here and /metrics on a port of its own.
sed -e 's/^# metrics_listen = .*/metrics_listen = 127.0.0.1:0/' "$examples/affiliate-serve.conf" >serve.conf
cp serve.conf limited.conf
sed -i 's/^max_connections_per_client = .*/max_connections_per_client = 4/' limited.conf
"$serve" --config serve.conf --listen 127.0.0.1:0 --product setup="$work/setup.exe" 2>server.log &
pid=$!
servers+=("$pid")
wait_until 20 grep -q '"event":"listening"' server.log || { cat server.log; exit 1; }
port=$(grep -o '"event":"listening","address":"[^"]*' server.log | grep -o '[0-9]*$')
metrics_port=$(grep -o '"metrics_address":"[^"]*' server.log | grep -o '[0-9]*$')

# nginx with the example site, its ports free ones, its certificate the test's.
example_site "$examples" "$port"
cat >nginx/nginx.conf <<CONF
worker_processes 2;
worker_rlimit_nofile 20000;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 10000; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  include $work/nginx/site.conf;
}
CONF
expect "nginx takes the example site" "$nginx" -t -q -p "$work/nginx" -c "$work/nginx/nginx.conf"
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>nginx/stderr &
nginx_pid=$!
wait_until 20 curl -skf "https://127.0.0.1:$tls_port/healthz" || { cat nginx/stderr nginx/error.log; exit 1; }
site() { echo "https://127.0.0.1:$tls_port/download/setup/$1"; }

"$stamp_tool" set setup.exe R-1 -o want 2>/dev/null
expect "a download through the proxy is the stamped file" bash -c "curl -skf '$(site R-1)' | cmp - want"
curl -sk -o /dev/null --interface 127.0.1.7 -H 'X-Forwarded-For: 203.0.113.9' \
  -H 'Forwarded: for=198.51.100.4' "$(site R-2)"
expect "the log names the client behind the proxy, and the proxy beside it" wait_until 10 \
  grep -q '"client":"127.0.1.7","proxy":"127.0.0.1:[0-9]*","method":"GET","target":"/download/setup/R-2"' server.log
expect "what a client writes in X-Forwarded-For or Forwarded is not who it is" \
  bash -c "! grep -E '203.0.113.9|198.51.100.4' server.log"
printf 'GET /download/setup/R-3 HTTP/1.1\r\nHost: t\r\nX-Forwarded-For: 203.0.113.9\r\n\r\n' |
  client "$port" raw --source 127.0.0.2 >/dev/null
expect "straight to the server from an untrusted peer, X-Forwarded-For is ignored" wait_until 10 \
  grep -q '"client":"127.0.0.2:[0-9]*","method":"GET","target":"/download/setup/R-3"' server.log

# A trusted proxy whose field names no client: its downloads are counted
# and logged, the log a line a minute; its health checks are its own.
unnamed() { curl -sf "http://127.0.0.1:$metrics_port/metrics" | sed -n 's/^affiliate_serve_unnamed_client_downloads_total //p'; }
expect "downloads through the proxy name their clients: none counted unnamed" test "$(unnamed)" == 0
for field in "" "X-Forwarded-For: unknown\r\n" "X-Forwarded-For: 203.0.113.9, 127.0.0.1\r\n"; do
  printf "HEAD /download/setup/U-1 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n$field\r\n" |
    client "$port" raw >/dev/null
done
printf 'GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n' | client "$port" raw >/dev/null
expect "a trusted peer's downloads that name no client are counted, its health checks not" \
  test "$(unnamed)" == 2
expect "and logged once a minute at most, with the field" bash -c "
  test \$(grep -c '\"event\":\"proxy_named_no_client\"' server.log) -eq 1 &&
  grep -q '\"event\":\"proxy_named_no_client\",\"proxy\":\"127.0.0.1:[0-9]*\",\"field\":\"X-Forwarded-For\",\"value\":null' server.log"

# Thousands at once, within the example's limits (64 a client in nginx
# and in the server): fifty clients, forty downloads each.
client "$tls_port" many 2000 '/download/setup/M{n}' 127.0.1.1+50 2 --tls >many.out &
many=$!
wait_until 120 grep -q '^[0-9]' many.out
expect "2,000 downloads at once through the proxy, from fifty clients: all served ($(head -1 many.out))" \
  grep -qx '200x2000' many.out
open_now=$(curl -sf "http://127.0.0.1:$metrics_port/metrics" | grep '^affiliate_serve_connections_open ' | cut -d' ' -f2)
expect "the server holds them all at once ($open_now connections open)" test "${open_now:-0}" -ge 2000
wait "$many"

# The 65th download at once from one client: nginx's limit, with Retry-After.
at_once() { client "$tls_port" many "$@" >at-once.out && head -1 at-once.out; }
expect "the 65th download at once from one client: 503 with Retry-After, from the proxy" \
  test "$(at_once 65 '/download/setup/N{n}' 127.0.2.1 0 --tls)" == "200x64 503x1 retry-after 5"
# The server's own limit, below nginx's: the 5th at once from one client
# gets the server's 503, with Retry-After; another client is served.
cp limited.conf serve.conf && kill -HUP "$pid"
wait_until 20 grep -q '"event":"reloaded"' server.log
expect "with the server's limit at 4: the 5th download at once from one client gets 503, with Retry-After" \
  test "$(at_once 5 '/download/setup/L{n}' 127.0.3.1 0 --tls)" == "200x4 503x1 retry-after 5"
expect "the server refused it, naming the client" wait_until 10 \
  grep -Eq '"client":"127.0.3.1","proxy":"127.0.0.1:[0-9]+","method":"GET","target":"/download/setup/(L[0-9])","product":"setup","id":"L[0-9]","status":503' server.log
expect "while another client is served" bash -c "curl -skf --interface 127.0.3.2 '$(site R-1)' | cmp - want"

curl -sf "http://127.0.0.1:$metrics_port/metrics" >metrics.txt
expect "/metrics is on its own listener, and not on the public one" bash -c "
  grep -q '^affiliate_serve_connections_open ' metrics.txt &&
  test \"\$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:$port/metrics)\" == 404"
completed=$(grep '^affiliate_serve_downloads_completed_total{product="setup",status="200"}' metrics.txt | cut -d' ' -f2)
expect "completed downloads are counted, those dropped part way not among them ($completed)" \
  test "${completed:-0}" -ge 3 -a "${completed:-0}" -lt 100
expect "no client address in any metric" bash -c "! grep -q '127\.0\.' metrics.txt"
kill -TERM "$pid"
wait "$pid"
exit_status=$?
expect "the server stops cleanly (status $exit_status)" test "$exit_status" -eq 0
finish
