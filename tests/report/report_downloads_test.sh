#!/usr/bin/env bash
# affiliate-report over the real server's log of real clients: whole
# downloads by curl and wget, a download cut short and one resumed after
# its cut (curl -C -, wget -c), a segmented one (aria2c -x4), HEAD and 304,
# and a client behind the example nginx site. The report's CSV gives
# exactly the downloads and clients these make, from the log as a file,
# as standard input and gzip-compressed alike.
#
# Usage: report_downloads_test.sh AFFILIATE_SERVE AFFILIATE_STAMP AFFILIATE_REPORT EXAMPLES_DIR
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
serve=$1 stamp_tool=$2 report=$3 examples=$4
nginx=$(command -v nginx || echo /usr/sbin/nginx)
for tool in curl wget aria2c "$nginx"; do
  command -v "$tool" >/dev/null || { echo "ERROR: no $tool (scripts/install-deps.sh installs it)"; exit 1; }
done
work=$(mktemp -d) && cd "$work" || exit 2
source "$here/../support/checks.sh"
source "$here/../serve/serve_support.sh"
nginx_pid=
trap 'stop_servers; [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null; rm -rf "$work"' EXIT

# Larger than loopback's socket buffers, so that a slow client's download
# is still being sent when it gives up.
size=$((24 << 20))
head -c "$size" /dev/urandom >setup.exe
"$serve" --config "$examples/affiliate-serve.conf" --listen 127.0.0.1:0 \
  --product setup="$work/setup.exe" 2>server.log &
pid=$!
servers+=("$pid")
wait_until 20 grep -q '"event":"listening"' server.log || { cat server.log; exit 1; }
port=$(grep -o '"event":"listening","address":"[^"]*' server.log | grep -o '[0-9]*$')

# The example nginx site on free ports, with a certificate of the test's.
example_site "$examples" "$port"
cat >nginx/nginx.conf <<CONF
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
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
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>nginx/stderr &
nginx_pid=$!
wait_until 20 curl -skf "https://127.0.0.1:$tls_port/healthz" || { cat nginx/stderr nginx/error.log; exit 1; }

# same ID FILE...: each FILE is ID's stamped file, byte for byte.
same() {
  local id=$1 file
  shift
  expected setup.exe "$id" want || return
  for file; do cmp "$file" want || return; done
}
cuts_logged() { test "$(grep -c '"complete":false' server.log)" -ge "$1"; }
# Gives up after a second at 1 MB/s: the server sees its download cut.
give_up() { curl -s --limit-rate 1M --max-time 1 -o "$2" "$(url setup "$1")"; }

# R-1: whole, by curl from 127.0.0.1 and by wget from 127.0.0.2.
curl -sf -o r1-curl "$(url setup R-1)"
wget -q --bind-address=127.0.0.2 -O r1-wget "$(url setup R-1)"
expect "curl and wget download R-1 whole" same R-1 r1-curl r1-wget

# R-2: cut, then resumed by curl -C -; and wget -c resumes a part of its own.
give_up R-2 r2-curl
expect "the server logs the download cut" wait_until 20 cuts_logged 1
curl -sf -C - -o r2-curl "$(url setup R-2)"
head -c 1000 r2-curl >r2-wget
wget -q -c --bind-address=127.0.0.3 -O r2-wget "$(url setup R-2)"
expect "a cut download resumed by curl -C - and a part resumed by wget -c are whole" \
  same R-2 r2-curl r2-wget

# R-3: cut, and never resumed.
give_up R-3 r3-part
expect "the server logs the download cut" wait_until 20 cuts_logged 2

# R-4: in four segments at once.
aria2c -q -x4 -s4 -k1M --file-allocation=none --allow-overwrite=true -d "$work" -o r4-aria2 \
  "$(url setup R-4)"
segmented() {
  same R-4 r4-aria2 &&
    grep -q '"target":"/download/setup/R-4","product":"setup","id":"R-4","status":206' server.log
}
expect "aria2c -x4 downloads R-4 whole, in segments" segmented

# R-5: HEAD and 304 only.
etag=$(curl -sfI "$(url setup R-5)" | header ETag)
expect "a conditional GET of R-5 gets 304" \
  test "$(curl -s -o /dev/null -w '%{http_code}' -H "If-None-Match: $etag" "$(url setup R-5)")" == 304

# R-6: twice through the proxy from 127.0.1.7, once straight from 127.0.0.1.
site() { echo "https://127.0.0.1:$tls_port/download/setup/$1"; }
curl -skf --interface 127.0.1.7 -o r6-proxy "$(site R-6)"
curl -skf --interface 127.0.1.7 -r 0-99 -o /dev/null "$(site R-6)"
curl -skf --interface 127.0.1.7 -o r6-proxy "$(site R-6)"
curl -sf -o r6-direct "$(url setup R-6)"
expect "downloads through the proxy are whole" \
  same R-6 r6-proxy

# An ID that is not ASCII: the bytes E9 2D 31.
curl -sf -o /dev/null "$(url setup %E9-1)"

# The proxy first, as a host shuts down: its idle connections to the
# server would otherwise wait out the server's grace period.
kill "$nginx_pid" && wait "$nginx_pid"
nginx_pid=
kill -TERM "$pid"
wait "$pid"
expect "the server stops cleanly" test $? -eq 0

# What these make: R-1 two downloads by two clients; R-2 two resumed ones,
# by two clients; R-3 none; R-4 one; R-5 none; R-6 three by two clients,
# the proxied client being itself and not the proxy.
cat >want.csv <<CSV
product,id,downloads,clients
setup,R-1,2,2
setup,R-2,2,2
setup,R-3,0,0
setup,R-4,1,1
setup,R-5,0,0
setup,R-6,3,2
setup,hex:e92d31,1,1
CSV
"$report" --format csv server.log >report.csv 2>report.err
expect "the report's CSV gives the downloads and clients exactly" \
  diff want.csv <(cut -d, -f1-4 report.csv)
expect "and says nothing is amiss" test ! -s report.err
bytes() { awk -F, -v id="$1" '$2 == id { print $5 }' report.csv; }
stamped=$(stat -c %s r1-curl)  # each ID here is three bytes
expect "bytes: whole downloads' are their size times their count" \
  test "$(bytes R-1) $(bytes R-6) $(bytes R-5)" == "$((2 * stamped)) $((3 * stamped + 100)) 0"
expect "bytes: a cut download's are counted, short of its size" \
  test "$(bytes R-3)" -gt 0 -a "$(bytes R-3)" -lt "$stamped"
expect "bytes: downloads cut and resumed sent at least their size" \
  test "$(bytes R-2)" -ge "$((2 * stamped))"

gzip -c server.log >server.log.1.gz
expect "the same from standard input" bash -c "'$report' --format csv <server.log | cmp - report.csv"
expect "the same from '-', as journalctl pipes it" bash -c "cat server.log | '$report' --format csv - | cmp - report.csv"
expect "the same from the log rotated and compressed" bash -c "'$report' --format csv server.log.1.gz | cmp - report.csv"
expect "one product's R-6 alone, as JSON, with the proxied client" bash -c "
  '$report' --format json --product setup --top 1 server.log | grep -q '\"id\":\"R-6\",\"id_hex\":\"522d36\",\"downloads\":3,\"clients\":2'"
finish
