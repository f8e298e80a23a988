#!/usr/bin/env bash
# affiliate-serve over loopback with real clients, after the refusals of
# --check and the command line, each with its reason: every download is byte
# for byte what affiliate-stamp writes, for plain, stamped, unsigned PE,
# signed, timestamped and signed-and-stamped files; HEAD, ranges, resumed
# downloads (curl -C -, wget -c) and conditional requests; hostile requests
# answered as they should be while a download goes on; a reload during
# downloads; 1,000 aborted downloads leave no descriptor behind; SIGTERM
# lets a download finish and the server exit cleanly (LeakSanitizer
# included, in the sanitized build).
#
# Usage: serve_test.sh AFFILIATE_SERVE AFFILIATE_STAMP WRITE_TEST_PE EXAMPLE_CONFIG
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
serve=$1 stamp_tool=$2 write_pe=$3 example_config=$4
work=$(mktemp -d) && cd "$work" || exit 2
cleanup() {
  stop_servers
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/../support/checks.sh"
source "$here/../support/signing.sh"
source "$here/serve_support.sh"

# The files: plain and already stamped; a PE unsigned, signed, timestamped,
# and signed with a stamp inside the signature.
head -c 300000 /dev/urandom >plain.bin
cp plain.bin stamped.bin && "$stamp_tool" set stamped.bin OLD-1 2>/dev/null
head -c $((8 << 20)) /dev/urandom >big.bin
"$write_pe" unsigned.exe 200000
make_signers
expect "osslsigncode signs the PE" sign unsigned.exe signed.exe
expect "osslsigncode signs it with a timestamp" sign_timestamped unsigned.exe timestamped.exe
cp signed.exe signed-stamped.exe && "$stamp_tool" set signed-stamped.exe OLD 2>/dev/null
cp big.bin reload.bin

kinds=(plain stamped unsigned signed timestamped signed-stamped)
file_of() { case $1 in plain | stamped) echo "$work/$1.bin" ;; *) echo "$work/$1.exe" ;; esac; }
{
  echo "listen = 127.0.0.1:0"
  echo "threads = 4"
  echo "cache_control = public, max-age=600"
  echo "header_timeout = 2"
  echo "idle_timeout = 3"
  echo "send_timeout = 4"
  echo "max_connections_per_client = 16"
  for kind in "${kinds[@]}"; do
    printf '[product %s]\npath = %s\n' "$kind" "$(file_of "$kind")"
  done
  printf '[product big]\npath = big.bin\nfile_name = Big Setup.exe\n'
  printf '[product reload]\npath = reload.bin\n'
  printf '[product future]\npath = future.bin\n'
} >serve.conf
# A file whose time is ahead of the clock.
cp plain.bin future.bin && touch -d '+1 day' future.bin

expect "--check accepts the configuration" "$serve" --config serve.conf --check
expect "--check accepts the example configuration, given a product file" "$serve" \
  --config "$example_config" --product setup="$work/plain.bin" --check
cp serve.conf broken.conf && printf '[product gone]\npath = /nonexistent/setup.exe\n' >>broken.conf
check_output=$("$serve" --config broken.conf --check 2>&1)
check_status=$?
expect "--check refuses a missing product file with status 2, naming it" bash -c "
  test $check_status -eq 2 &&
  grep -q '^affiliate-serve: product \"gone\": cannot open /nonexistent/setup.exe' <<<'$check_output'"

printf '\xEF\xBB\xBFR-1\n  R-2  \n1234567890\n' >bad-ids.txt
cp serve.conf bad-ids.conf && sed -i '1i issued_ids = bad-ids.txt' bad-ids.conf
check_output=$("$serve" --config bad-ids.conf --check 2>&1)
check_status=$?
expect "--check refuses a bad issued ID, naming its line" bash -c "
  test $check_status -eq 2 && grep -q 'bad-ids.txt: line 3: the ID is 10 bytes long' <<<'$check_output'"
cp signed.exe appended.exe && printf 'ab2aff' >>appended.exe
check_output=$("$serve" --listen 127.0.0.1:0 --product appended="$work/appended.exe" --check 2>&1)
check_status=$?
expect "--check refuses a signed file whose certificate table does not end it" bash -c "
  test $check_status -eq 2 && grep -q 'the certificate table does not end the file' <<<'$check_output'"
# Errors that say what is wrong: the reason a file cannot be read, the
# port's range, an option given twice.
refusal() {  # refusal WANT ARGS...: exit status 2, and WANT in the message
  local want=$1 output status
  shift
  output=$("$serve" "$@" 2>&1)
  status=$?
  [[ $status -eq 2 && $output == *"$want"* ]] || { echo "status $status: $output"; return 1; }
}
expect "a configuration file that cannot be read: the system's reason" \
  refusal "cannot read $work/none.conf: No such file or directory" --config "$work/none.conf" --check
expect "a port out of range: the range" refusal \
  'listen address "127.0.0.1:99999" has port 99999, out of range: 0 to 65535' \
  --listen 127.0.0.1:99999 --product p="$work/plain.bin" --check
expect "a product given twice: refused, as in the configuration file" \
  refusal "--product p is given twice" --product p="$work/plain.bin" --product p="$work/big.bin" --check
: >empty.bin
check_output=$("$serve" --listen 127.0.0.1:0 --product empty="$work/empty.bin" --check 2>&1)
check_status=$?
expect "--check refuses an empty file, saying so" bash -c "
  test $check_status -eq 2 && grep -q '^affiliate-serve: product \"empty\": $work/empty.bin is empty (0 bytes)' <<<'$check_output'"
cp plain.bin interrupted.bin && ln -s interrupted.bin link-to-interrupted.bin
touch interrupted.bin.affiliate-undo
check_output=$("$serve" --listen 127.0.0.1:0 --product p="$work/link-to-interrupted.bin" --check 2>&1)
check_status=$?
expect "--check refuses a file whose in-place edit was interrupted, through a link too" bash -c "
  test $check_status -eq 2 && grep -q 'was interrupted (undo record $work/interrupted.bin.affiliate-undo)' <<<'$check_output'"

# threads = 0 (the default) counts the processors the server may run on:
# three threads on one, four on two.
grep -v '^threads' serve.conf >default-threads.conf
if command -v taskset >/dev/null; then
  read -r first second < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0))[:2])')
  for cpus in "$first" ${second:+"$first,$second"}; do
    (exec taskset -c "$cpus" "$serve" --config default-threads.conf 2>threads.log) &
    threads_pid=$!
    want=$([[ $cpus == *,* ]] && echo 4 || echo 3)
    expect "threads by default under taskset -c $cpus: $want" wait_until 10 \
      grep -q "\"threads\":$want[,}]" threads.log
    kill "$threads_pid" && wait "$threads_pid"
  done
fi

start_server serve.conf server.log || exit 1
main_pid=$pid main_port=$port
# Its sockets before any client comes: the listening one.
sockets() { find /proc/"$main_pid"/fd -lname 'socket:*' | wc -l; }
own_sockets=$(sockets)
expect "GET /healthz answers 200 once it listens" bash -c "curl -sf http://127.0.0.1:$port/healthz | grep -qx ok"

# Byte identity with the tool, for every kind of file and many IDs.
ids=(R-42 "" 123456789 "a b'\"<>&#" "%+" "x/y" "%2F" $'\xc3\xa9' $'\x80\xff\x01' aff 3aff staff $'\n\t' OLD OLD-1)
for _ in $(seq 6); do ids+=("$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9_-' | head -c $((RANDOM % 10)))"); done
for kind in "${kinds[@]}"; do
  mismatches=()
  for i in "${!ids[@]}"; do
    id=${ids[$i]}
    rm -f want got
    expected "$(file_of "$kind")" "$id" want
    curl -sf -o got "$(url "$kind" "$(encoded "$id")")" && cmp -s got want || mismatches+=("[$id]")
  done
  expect "$kind: ${#ids[@]} IDs served exactly as affiliate-stamp writes them" test ${#mismatches[@]} -eq 0
  ((${#mismatches[@]} == 0)) || echo "    mismatched: ${mismatches[*]}"
done
expected plain.bin R-42 plain-R-42
expect "an ID sent without escapes is the same download" bash -c "curl -sf '$(url plain R-42)' | cmp - plain-R-42"

for kind in signed timestamped signed-stamped; do
  extra=()
  [[ $kind == timestamped ]] && extra=(-TSA-CAfile tsa.pem)
  curl -sf -o "$kind-served.exe" "$(url "$kind" R-7)"
  expect "$kind: the served installer still verifies with osslsigncode" \
    verifies "$kind-served.exe" "${extra[@]}"
done

# HEAD and the response headers.
curl -sf -D get.head -o /dev/null "$(url big R-42)"
curl -sfI "$(url big R-42)" >head.head
expected big.bin R-42 big-R-42
expect "HEAD: Content-Length is the stamped size" test "$(header Content-Length <head.head)" == "$(stat -c %s big-R-42)"
expect "HEAD: the same ETag as GET, strong" bash -c "test '$(header ETag <head.head)' == '$(header ETag <get.head)' && [[ '$(header ETag <head.head)' == '\"'* ]]"
expect "headers: type, disposition, ranges, caching, Last-Modified" bash -c "
  test '$(header Content-Type <get.head)' == application/octet-stream &&
  test '$(header Content-Disposition <get.head)' == 'attachment; filename=\"Big Setup.exe\"' &&
  test '$(header Accept-Ranges <get.head)' == bytes &&
  test '$(header Cache-Control <get.head)' == 'public, max-age=600' &&
  test '$(header Last-Modified <get.head)' == '$(TZ=GMT date -r big.bin '+%a, %d %b %Y %H:%M:%S GMT')'"
etag=$(header ETag <get.head)
expect "another ID has another ETag" test "$(curl -sfI "$(url big R-43)" | header ETag)" != "$etag"

# Ranges, across the signature's new tail too.
expected signed.exe R-7 signed-R-7
size=$(stat -c %s signed-R-7)
for range in 0-99 1000- -700 $((size - 900))-$((size - 10)) 150-150; do
  curl -sf -D range.head -o part -r "$range" "$(url signed R-7)"
  case $range in
    -*) first=$((size + range)) last=$((size - 1)) ;;
    *-) first=${range%-} last=$((size - 1)) ;;
    *) first=${range%-*} last=${range#*-} ;;
  esac
  expect "range $range: 206 with the exact bytes" bash -c "
    grep -q '^HTTP/1.1 206' range.head &&
    test '$(header Content-Range <range.head)' == 'bytes $first-$last/$size' &&
    cmp part <(tail -c +$((first + 1)) signed-R-7 | head -c $((last - first + 1)))"
done
expect "an unsatisfiable range: 416 with the size" bash -c "
  curl -s -D r.head -o /dev/null -r $((size + 5))- '$(url signed R-7)'; grep -q '^HTTP/1.1 416' r.head &&
  test \"\$(grep -i '^Content-Range:' r.head | tr -d '\r')\" == 'Content-Range: bytes */$size'"
expect "several ranges: the whole file" bash -c "
  curl -s -D h -o whole -r 0-1,5-6 '$(url signed R-7)' && grep -q '^HTTP/1.1 200' h && cmp whole signed-R-7"

# Conditional requests.
status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
lm=$(header Last-Modified <get.head)
expect "If-None-Match with the ETag: 304" test "$(status -H "If-None-Match: $etag" "$(url big R-42)")" == 304
expect "If-None-Match with another tag: 200" test "$(status -H 'If-None-Match: "other"' "$(url big R-42)")" == 200
expect "If-Modified-Since Last-Modified: 304" test "$(status -H "If-Modified-Since: $lm" "$(url big R-42)")" == 304
expect "If-Range with the ETag: 206" test "$(status -r 0-9 -H "If-Range: $etag" "$(url big R-42)")" == 206
expect "If-Range with an old ETag: the whole new file" test "$(status -r 0-9 -H 'If-Range: "old"' "$(url big R-42)")" == 200

# Interrupted downloads, resumed.
curl -s "$(url big R-42)" | head -c 3000000 >resumed
partial=$(stat -c %s resumed)
expect "curl: the interrupted download stopped part way ($partial bytes)" test "$partial" -gt 0 -a "$partial" -lt "$(stat -c %s big-R-42)"
expect "curl -C - resumes it to the exact file" bash -c "curl -sf -C - -o resumed '$(url big R-42)' && cmp resumed big-R-42"
head -c 3000000 big-R-42 >wget-resumed
expect "wget -c resumes a partial download to the exact file" bash -c "wget -q -c -O wget-resumed '$(url big R-42)' && cmp wget-resumed big-R-42"

# Refusals: one line, nothing stamped.
body() { curl -s -w ' %{http_code}' "$@"; }
expect "unknown product: 404" test "$(body "$(url nothing R-1)")" == "no such product
 404"
expect "an ID of 10 bytes: 400, saying why" bash -c "
  test \"\$(curl -s -o /dev/null -w '%{http_code}' '$(url plain 1234567890)')\" == 400 &&
  curl -s '$(url plain 1234567890)' | grep -qx 'bad ID: the ID is 10 bytes long; at most 9 fit a stamp'"
for id in %00 %0D %1A; do
  expect "ID $id: 400" test "$(status "$(url plain "$id")")" == 400
done
for product in .. %2e%2e %2E%2E %00 ..%2Fplain.bin %2Ftmp "..%2F..%2Fetc%2Fpasswd" plain.bin%00; do
  expect "PRODUCT $product: 404, no file touched" test "$(status --path-as-is "$(url "$product" R-1)")" == 404
done
expect "a bad percent escape: 400" test "$(status "$(url plain %zz)")" == 400

# Hostile clients, while a download goes on.
expected reload.bin SLOW slow-want
# A slow client: a download that takes some 8 seconds.
client "$main_port" fetch /download/reload/SLOW slow-got $((1 << 20)) >/dev/null &
slow=$!
raw() { printf "$1" | client "$main_port" raw "${@:2}"; }
expect "a header of 10 KiB: 431, closed" test "$(raw "GET /healthz HTTP/1.1\r\nHost: t\r\nX: $(head -c 10240 /dev/zero | tr '\0' a)\r\n\r\n")" == "431 closed"
expect "POST: 405" test "$(raw 'POST /download/plain/R-1 HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n')" == "405 open"
expect "DELETE: 405" test "$(raw 'DELETE /download/plain/R-1 HTTP/1.1\r\nHost: t\r\n\r\n')" == "405 open"
expect "GET with a body: refused, closed" test "$(raw 'GET /healthz HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello')" == "400 closed"
expect "Transfer-Encoding: refused, closed" test "$(raw 'GET /healthz HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n')" == "400 closed"
expect "conflicting Content-Length: refused, closed" test "$(raw 'GET /healthz HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\nContent-Length: 7\r\n\r\n')" == "400 closed"
expect "HTTP/1.1 without Host: 400" test "$(raw 'GET /healthz HTTP/1.1\r\n\r\n')" == "400 closed"
expect "garbage: 400, closed" test "$(raw '\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n')" == "400 closed"
expect "two Host fields: 400, closed" test "$(raw 'GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n')" == "400 closed"
for target in '/download/plain/R-1#frag' '/download/plain/R"1' '/download/plain/R<1' '/download/plain/R\xc3\xa91' \
  '/download/plain/R-1?q=a|b' '/download/plain/R%%4'; do
  expect "a target with a byte to escape or a bad escape ($target): 400" \
    test "$(raw "GET $target HTTP/1.1\r\nHost: t\r\n\r\n")" == "400 open"
done
expect "a target of 9 KB: 414, closed" \
  test "$(raw "GET /download/plain/$(head -c 9000 /dev/zero | tr '\0' a) HTTP/1.1\r\nHost: t\r\n\r\n")" == "414 closed"
expect "HTTP/1.0: answered with an HTTP/1.1 status line, and closed" bash -c "
  curl -s --http1.0 -D h -o /dev/null 'http://127.0.0.1:$main_port/healthz' &&
  head -1 h | grep -q '^HTTP/1.1 200' && grep -qi '^Connection: close' h"
expect "HTTP/1.0 with keep-alive: told keep-alive, and kept open" bash -c "
  curl -s --http1.0 -H 'Connection: keep-alive' -D h -o /dev/null 'http://127.0.0.1:$main_port/healthz' &&
  grep -qi '^Connection: keep-alive' h &&
  printf 'GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\n' | python3 '$here/http_client.py' $main_port raw | grep -qx '200 open'"
for refused in "404 $(url nothing R-1)" "400 $(url plain 1234567890)"; do
  expect "a ${refused%% *} is not to be cached (Cache-Control: no-store)" bash -c "
    curl -s -D h -o /dev/null '${refused#* }'; grep -q '^HTTP/1.1 ${refused%% *}' h &&
    grep -qi '^Cache-Control: no-store' h"
done
expect "a request line that never ends: 408 within the header time" bash -c \
  "printf 'GET /healthz HTTP/1.1\r\nHost: t\r\n' | python3 '$here/http_client.py' $main_port hold 6 | grep -Eq '^408 closed-after [23]\.'"
expect "a connection that sends nothing is closed within the header time" bash -c \
  "printf '' | python3 '$here/http_client.py' $main_port hold 6 | grep -Eq '^- closed-after [23]\.'"
expect "an idle kept-alive connection is closed after the idle time" bash -c \
  "python3 '$here/http_client.py' $main_port idle 6 | grep -Eq '^200 closed-after [34]\.'"
expect "the 17th connection from one address: 503; another address is served meanwhile" \
  test "$(client "$main_port" limit 16 127.0.0.2 127.0.0.3)" == "503 200"
wait "$slow"
expect "the download under way finished, exact" cmp slow-got slow-want

# Reload: downloads in flight finish from the old file, new ones get the new.
old_etag=$(curl -sfI "$(url reload R-5)" | header ETag)
expected reload.bin R-5 reload-old
client "$main_port" fetch /download/reload/R-5 reload-got-old $((3 << 20)) >/dev/null &
slow=$!
started reload-got-old
head -c $((3 << 20)) /dev/urandom >reload.new && mv reload.new reload.bin
expected reload.bin R-5 reload-new
kill -HUP "$main_pid"
for _ in $(seq 100); do grep -q '"event":"reloaded"' server.log && break; sleep 0.05; done
expect "SIGHUP reloads" grep -q '"event":"reloaded"' server.log
expect "after the reload: the new file, with a new ETag" bash -c "
  curl -sf -D h -o reload-got-new '$(url reload R-5)' && cmp reload-got-new reload-new &&
  test \"\$(grep -i '^ETag:' h | cut -d' ' -f2 | tr -d '\r')\" != '$old_etag'"
wait "$slow"
expect "the download that began before it finished from the old file" cmp reload-got-old reload-old
cp serve.conf serve.conf.good && cat broken.conf >serve.conf
kill -HUP "$main_pid"
for _ in $(seq 100); do grep -q '"event":"reload_failed"' server.log && break; sleep 0.05; done
expect "a reload that fails is logged, naming the product" \
  grep -q '"event":"reload_failed","error":"product \\"gone\\": cannot open' server.log
expect "and the server goes on with what it had" bash -c "curl -sf '$(url reload R-5)' | cmp - reload-new"
mv serve.conf.good serve.conf

# A client that stops reading is dropped after the send time.
client "$main_port" slow 1 /download/big/STALL 6 >/dev/null
expect "a download that makes no progress is closed after the send time" \
  grep -Eq '"id":"STALL","status":200,"bytes":[0-9]+,"duration_ms":[4-9][0-9]{3}(\.[0-9]+)?,"complete":false' server.log

# Dates, logs and metrics.
curl -sf -D future.head -o /dev/null "$(url future R-1)"
sent_modified=$(date -d "$(header Last-Modified <future.head)" +%s)
sent_date=$(date -d "$(header Date <future.head)" +%s)
expect "a file's time in the future: Last-Modified is no later than Date" \
  test "$sent_modified" -le "$sent_date"
curl -sf -o /dev/null -A 'Agent/1.0 (test)' -e 'https://example.com/page?a=1' "$(url plain R-42)"
expect "request lines carry the user agent and the referrer" wait_until 10 \
  grep -q '"id":"R-42",.*"user_agent":"Agent/1.0 (test)","referer":"https://example.com/page?a=1"}$' server.log
printf 'listen = [::1]:0\n[product plain]\npath = plain.bin\n' >v6.conf
start_server v6.conf v6.log || exit 1
curl -sf -g -o /dev/null "http://[::1]:$port/healthz"
kill -TERM "$pid"
wait "$pid"
port=$main_port
expect "an IPv6 client is logged in brackets" grep -Eq '"client":"\[::1\]:[0-9]+"' v6.log
expect "one JSON line per request, with product, ID, status, range, bytes, duration" \
  grep -Eq '^\{"time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z","client":"127.0.0.1:[0-9]*","method":"GET","target":"/download/signed/R-7","product":"signed","id":"R-7","status":206,"range":"0-99","bytes":100,"duration_ms":[0-9.]*,"user_agent":"curl/[^"]*"\}$' server.log
curl -sf "http://127.0.0.1:$main_port/metrics" >metrics.txt
expect "metrics: requests by product and status, bytes, connections, reloads" bash -c "
  grep -Eq '^affiliate_serve_requests_total\{product=\"plain\",status=\"200\"\} [0-9]+$' metrics.txt &&
  grep -Eq '^affiliate_serve_requests_total\{product=\"\",status=\"431\"\} 1$' metrics.txt &&
  grep -Eq '^affiliate_serve_sent_bytes_total [0-9]+$' metrics.txt &&
  grep -Eq '^affiliate_serve_connections_open 1$' metrics.txt &&
  grep -Eq '^affiliate_serve_connections_refused_total [1-9][0-9]*$' metrics.txt &&
  grep -Eq '^affiliate_serve_reloads_total\{result=\"ok\"\} 1$' metrics.txt &&
  grep -Eq '^affiliate_serve_reloads_total\{result=\"failed\"\} 1$' metrics.txt || { cat metrics.txt; false; }"
expect "metrics: no ID in any label" bash -c "! grep -q 'R-42' metrics.txt"

# A second instance on a copy of the files (another inode, another time),
# with an ID list and a small connection limit.
mkdir copy && cp plain.bin copy/ && touch -d '2001-01-01' copy/plain.bin
printf 'R-42\nR 7\n' >copy/ids.txt
printf 'listen = 127.0.0.1:0\nissued_ids = ids.txt\nmax_connections = 4\n[product plain]\npath = plain.bin\n' >copy/serve.conf
start_server copy/serve.conf copy/server.log || exit 1
second_port=$port
expect "another instance gives the same ETag for the same file and ID" test \
  "$(curl -sfI "$(url plain R-42)" | header ETag)" == "$(port=$main_port; curl -sfI "$(url plain R-42)" | header ETag)"
expected plain.bin 'R 7' issued
expect "an issued ID is served" bash -c "curl -sf '$(url plain R%207)' | cmp - issued"
expect "an ID not in the list: 404" test "$(status "$(url plain R-43)")" == 404
expect "the 5th connection in all: 503, whatever its address" \
  test "$(client "$second_port" limit 4 127.0.0.4 127.0.0.5)" == "503 503"
kill -TERM "$pid"

# 1,000 aborted downloads leave the descriptors as they were. Both counts
# are taken once the server holds no client's socket (no request asks it:
# that would be one more), however long closing the last ones takes.
port=$main_port
no_clients() { test "$(sockets)" -eq "$own_sockets"; }
wait_until 20 no_clients
fds_before=$(ls /proc/"$main_pid"/fd | wc -l)
expect "1,000 downloads aborted part way" client "$main_port" abort 1000 /download/big/R-1
wait_until 30 no_clients
fds_after=$(ls /proc/"$main_pid"/fd | wc -l)
expect "no descriptor left behind ($fds_before before, $fds_after after)" test "$fds_after" -eq "$fds_before"

# SIGTERM: no new connections, the download under way finishes.
client "$main_port" fetch /download/big/R-42 term-got $((3 << 20)) >/dev/null &
slow=$!
started term-got
kill -TERM "$main_pid"
sleep 0.3
expect "after SIGTERM new connections are refused" bash -c "! curl -s -o /dev/null '$(url plain R-1)'"
wait "$slow"
expect "the download under way finishes, exact" cmp term-got big-R-42
wait "$main_pid"
exit_status=$?
expect "the server exits cleanly once it is done (status $exit_status)" test "$exit_status" -eq 0
finish
