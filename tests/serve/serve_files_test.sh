#!/usr/bin/env bash
# Product files replaced under a running affiliate-serve the ways vendors
# publish them, with no signal: cp over the file (written in place), rsync
# --inplace, truncation, a writer that keeps the file open, a rename over
# it, a link moved, a removal, a broken copy. Every response holds one
# version under that version's ETag: a download whose file is written to
# under it is cut short (the client sees an incomplete download), one whose
# file is renamed over finishes from the old file; requests meanwhile get
# 503 with Retry-After; the new version is served within moments, and
# signed installers still verify. Then many downloads race many copies:
# none completes with bytes of two versions. And a file changed just after
# its last stretch went out with sendfile (a preloaded shim changes it then)
# does not get the stamp sent after it.
#
#
# Usage: serve_files_test.sh AFFILIATE_SERVE AFFILIATE_STAMP WRITE_TEST_PE TOUCH_AT_END_SHIM
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
serve=$1 stamp_tool=$2 write_pe=$3 touch_at_end_shim=$4
work=$(mktemp -d) && cd "$work" || exit 2
source "$here/../support/checks.sh"
source "$here/../support/signing.sh"
source "$here/serve_support.sh"
trap 'stop_servers; rm -rf "$work"' EXIT

now_ms() { date +%s%3N; }
# serves PRODUCT ID WANT [NOT_ETAG]: the download is WANT's bytes, under
# another ETag than NOT_ETAG; the response is kept as PRODUCT.got.
serves() {
  curl -sf -D "$1.head" -o "$1.got" "$(url "$1" "$2")" && cmp -s "$1.got" "$3" &&
    [[ $(header ETag <"$1.head") != "${4:-none}" ]]
}
etag_of() { curl -sfI "$(url "$1" "$2")" | header ETag; }
# slow_download PRODUCT ID RATE: a download at RATE bytes a second, in the
# background, once its head is in; its status line lands in
# PRODUCT.slow.status. The files are larger than what the sockets buffer,
# so that most of a download is still to be sent when its file changes.
slow_download() {
  client "$port" fetch "/download/$1/$2" "$1.slow" "$3" >"$1.slow.status" &
  slow=$!
  started "$1.slow"
}

make_signers
"$write_pe" a-unsigned.exe $((12 << 20)) && "$write_pe" b-unsigned.exe $((13 << 20))
expect "osslsigncode signs an installer" sign a-unsigned.exe a.exe
expect "osslsigncode signs its next version" sign b-unsigned.exe b.exe
cp a.exe unservable.exe && printf 'ab2aff' >>unservable.exe
head -c $((12 << 20)) /dev/urandom >r1.bin
{ head -c $((4 << 20)) r1.bin; head -c $((9 << 20)) /dev/urandom; } >r2.bin
for product in cp mv gone broken empty; do cp a.exe "$product.exe"; done
cp r1.bin rsync.bin && cp r1.bin trunc.bin && cp r1.bin held.bin && cp r1.bin writing.bin
ln -s a.exe link.exe
{
  echo "listen = 127.0.0.1:0"
  echo "threads = 2"
  for product in cp mv gone broken link empty; do printf '[product %s]\npath = %s.exe\n' $product $product; done
  for product in rsync trunc held race writing; do printf '[product %s]\npath = %s.bin\n' $product $product; done
} >serve.conf
head -c $((8 << 20)) /dev/urandom >race1.bin && head -c $((8 << 20)) /dev/urandom >race2.bin
cp race1.bin race.bin
start_server serve.conf server.log || exit 1
expected a.exe R-1 a-R-1 && expected b.exe R-1 b-R-1

# cp over a signed installer: written in place while a download is under way.
etag_a=$(etag_of cp R-1)
slow_download cp R-1 4000000
changed=$(now_ms)
cp b.exe cp.exe
expect "cp over: the new version is served, with no signal, under a new ETag" \
  wait_until 10 serves cp R-1 b-R-1 "$etag_a"
echo "    (taken up after $(($(now_ms) - changed)) ms)"
expect "cp over: the new download verifies with osslsigncode" verifies cp.got
wait "$slow"
expect "cp over: the download under way was cut short, not finished with mixed bytes" \
  grep -qx '200 incomplete' cp.slow.status
expect "cp over: the cut download is logged as incomplete" wait_until 10 \
  grep -q '"target":"/download/cp/R-1","product":"cp","id":"R-1","status":200,.*"complete":false' server.log
expect "cp over: the reload is logged" wait_until 10 grep -q '"event":"file_reloaded","product":"cp"' server.log

# rsync --inplace: the same, through rsync's own writes.
expected r2.bin R-2 r2-R-2
etag_r1=$(etag_of rsync R-2)
slow_download rsync R-2 4000000
rsync --inplace r2.bin rsync.bin
expect "rsync --inplace: the new version is served, under a new ETag" \
  wait_until 10 serves rsync R-2 r2-R-2 "$etag_r1"
wait "$slow"
expect "rsync --inplace: the download under way was cut short" grep -qx '200 incomplete' rsync.slow.status

# rsync as it is usually run: a temporary file renamed over.
expected r1.bin R-2 r1-R-2
etag_r2=$(etag_of rsync R-2)
rsync r1.bin rsync.bin
expect "rsync: the file renamed over is served, under a new ETag" \
  wait_until 10 serves rsync R-2 r1-R-2 "$etag_r2"
# Truncated in place: never the old length.
etag_long=$(etag_of trunc R-3)
slow_download trunc R-3 4000000
truncate -s 1000000 trunc.bin
expected trunc.bin R-3 trunc-R-3
expect "truncated: the shorter file is served, under a new ETag" \
  wait_until 10 serves trunc R-3 trunc-R-3 "$etag_long"
expect "truncated: Content-Length is the new stamped size" \
  test "$(header Content-Length <trunc.head)" == "$(stat -c %s trunc-R-3)"
wait "$slow"
expect "truncated: the download under way was cut short" grep -qx '200 incomplete' trunc.slow.status

# A writer that keeps the file open: 503 while it writes, the new bytes
# once the file has been quiet a moment.
exec 3<>held.bin
printf 'CHANGED' >&3
expect "written in place: a request meanwhile gets 503 with Retry-After, not cached" bash -c "
  curl -s -D h -o /dev/null '$(url held R-4)'; grep -q '^HTTP/1.1 503' h &&
  grep -qi '^Retry-After: [0-9]' h && grep -qi '^Cache-Control: no-store' h"
expect "written in place: a small range meanwhile gets 503 too" \
  test "$(curl -s -r 0-99 -o /dev/null -w '%{http_code}' "$(url held R-4)")" == 503
expected held.bin R-4 held-R-4
expect "written in place and still open: served anew once quiet" wait_until 10 serves held R-4 held-R-4
exec 3>&-

# Renamed over, without a signal: the download under way finishes from the
# old file; new ones get the new file within a second. The old file, the
# first version the server opened, is closed once that download ends, even
# with a connection that downloaded it kept alive: its space is freed.
cp b.exe mv.new
printf 'GET /download/mv/R-1 HTTP/1.1\r\nHost: test\r\n\r\n' | client "$port" hold 25 >/dev/null &
kept_alive=$!
wait_until 20 grep -q '"target":"/download/mv/R-1","product":"mv","id":"R-1","status":200' server.log
slow_download mv R-1 8000000
changed=$(now_ms)
mv mv.new mv.exe
open_deleted() { ls -l "/proc/$pid/fd" | grep -q "$1 (deleted)"; }
expect "renamed over: the old file stays open while a download of it runs" open_deleted mv.exe
expect "renamed over: the new version is served, under a new ETag" \
  wait_until 10 serves mv R-1 b-R-1 "$etag_a"
taken_up=$(($(now_ms) - changed))
expect "renamed over: taken up within a second ($taken_up ms)" test "$taken_up" -lt 1000
wait "$slow"
expect "renamed over: the download under way finished from the old file" \
  bash -c "grep -qx '200 complete' mv.slow.status && cmp mv.slow a-R-1"
expect "renamed over: the download that finished still verifies" verifies mv.slow
expect "renamed over: the old file is closed once its download ended, its space freed" \
  wait_until 10 bash -c "! ls -l /proc/$pid/fd | grep -q 'mv.exe (deleted)'"
kill "$kept_alive"

# A link moved to another file, and a file removed.
ln -sfn b.exe link.exe
expect "a link moved to another version: the new version is served" \
  wait_until 10 serves link R-1 b-R-1
rm gone.exe
expect "removed: the open version serves on" serves gone R-1 a-R-1
cp b.exe gone.exe
expect "a file back where one was removed: served" wait_until 10 serves gone R-1 b-R-1

# A copy that cannot be served: 503 until a good one comes, and logged.
cat unservable.exe >broken.exe
expect "a broken copy in place: the reload fails, logged, naming the product" \
  wait_until 10 grep -q '"event":"file_reload_failed","product":"broken","error":"[^"]*certificate table does not end the file' server.log
expect "a broken copy in place: 503" test "$(curl -s -o /dev/null -w '%{http_code}' "$(url broken R-1)")" == 503
cp b.exe broken.exe
expect "a good copy over it: served again" wait_until 10 serves broken R-1 b-R-1

# Emptied: an empty file is no download, only one being replaced, until it
# has content again; a reload meanwhile refuses it, saying why.
unavailable() {
  curl -s -D h -o /dev/null "$(url "$1" R-1)"
  grep -q '^HTTP/1.1 503' h && grep -qi '^Retry-After: [0-9]' h && grep -qi '^Cache-Control: no-store' h
}
truncate -s 0 empty.exe
expect "emptied: 503 with Retry-After, not cached, never the stamp alone" unavailable empty
expect "emptied: taking it up fails, logged as empty" wait_until 10 \
  grep -q '"event":"file_reload_failed","product":"empty","error":"[^"]*empty.exe is empty (0 bytes)' server.log
expect "emptied: still 503 once it was looked at" unavailable empty
kill -HUP "$pid"
expect "emptied: a reload refuses it, saying it is empty" wait_until 10 \
  grep -q '"event":"reload_failed","error":"product \\"empty\\": [^"]*empty.exe is empty (0 bytes)' server.log
cp a.exe empty.exe
expect "emptied, then whole again: served" wait_until 10 serves empty R-1 a-R-1

# A reload while a file is written in place: the new configuration applies
# (a product added), and the file is taken as being replaced, as when no
# signal comes: 503 while it is written, the new bytes once it is whole.
cp a.exe added.exe
python3 -c '
import os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY)
end = time.monotonic() + 3
data = memoryview(os.urandom(1 << 20))
block = 0
# Without a pause: however slowly the server reads it, the file changes.
while time.monotonic() < end:
    at = block % 256 * 4096
    os.pwrite(fd, data[at:at + 4096], block * 4096 % (12 << 20))
    block += 1
' writing.bin &
writer=$!
sleep 0.3
printf '[product added]\npath = added.exe\n' >>serve.conf
kill -HUP "$pid"
expect "a reload during an in-place write applies, naming the file being replaced" wait_until 10 \
  grep -q '"event":"reloaded","products":12,"being_replaced":\["writing"\]' server.log
expect "a reload during an in-place write: the product added is served" serves added R-1 a-R-1
expect "a reload during an in-place write: the file written gets 503 meanwhile" unavailable writing
wait "$writer"
expected writing.bin R-1 writing-R-1
expect "a reload during an in-place write: the new bytes once the writer is done" \
  wait_until 10 serves writing R-1 writing-R-1

# The race: downloads, 20 MB a second each, while two versions are copied
# over the file in turn. Every download that completes is one version.
expected race1.bin R-9 race1-R-9 && expected race2.bin R-9 race2-R-9
(for _ in $(seq 8); do cp race2.bin race.bin; sleep 0.3; cp race1.bin race.bin; sleep 0.3; done) &
writer=$!
# Small ranges too, which are read and sent from memory.
head -c 6000 race1-R-9 | tail -c 5000 >race1-part && head -c 6000 race2-R-9 | tail -c 5000 >race2-part
race() {  # race N [RANGE]: downloads until the writer is done; one result a line
  local i=0 whole1=race1-R-9 whole2=race2-R-9 range=()
  [[ -n ${2:-} ]] && range=(-r "$2") whole1=race1-part whole2=race2-part
  while kill -0 "$writer" 2>/dev/null; do
    i=$((i + 1))
    curl -sf --limit-rate 20M "${range[@]}" -o "race-$1-$i" "$(url race R-9)"
    local got=$?
    case $got in
      0) if cmp -s "race-$1-$i" "$whole1" || cmp -s "race-$1-$i" "$whole2"; then echo whole; else echo mixed; fi ;;
      18 | 56) echo cut ;;  # ended early, or reset
      22) echo unavailable ;;
      *) echo "other ($got)" ;;
    esac
    rm -f "race-$1-$i"
  done
}
racers=()
for n in 1 2 3 4; do
  race "$n" >"race-$n.results" &
  racers+=($!)
done
race 5 1000-5999 >race-5.results &
racers+=($!)
wait "${racers[@]}"
cat race-*.results | sort | uniq -c | sed 's/^/    /'
expect "the race: no download completed with bytes of two versions" bash -c "! grep -q mixed race-*.results"
expect "the race: downloads were cut short, and others completed" \
  bash -c "grep -q cut race-*.results && grep -q whole race-*.results"
expect "after the race: the last version is served" wait_until 10 serves race R-9 race1-R-9

# Changed between the last sendfile stretch and the in-memory bytes after
# it: no turn of the event loop lies between them, so only the check before
# the last piece sees it.
head -c $((2 << 20)) /dev/urandom >touched.bin
printf 'listen = 127.0.0.1:0\n[product touched]\npath = touched.bin\n' >touched.conf
main_pid=$pid main_port=$port
touched_before=$(stat -c %Y touched.bin)
# The shim comes before the sanitizer's runtime, which would refuse that.
LD_PRELOAD=$touch_at_end_shim ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
  "$serve" --config touched.conf 2>touched.log &
pid=$!
servers+=("$pid")
wait_until 20 grep -q '"event":"listening"' touched.log || { cat touched.log; exit 1; }
port=$(grep -o '"event":"listening","address":"[^"]*' touched.log | grep -o '[0-9]*$')
curl -s -o touched.got "$(url touched R-1)"
touched_status=$?
expect "changed after its last sendfile stretch: the shim changed it" \
  test "$(stat -c %Y touched.bin)" -gt "$touched_before"
expect "changed after its last sendfile stretch: the download is cut short (curl $touched_status)" \
  test "$touched_status" -eq 18
expect "changed after its last sendfile stretch: logged as cut short, without the stamp" wait_until 10 \
  grep -q '"target":"/download/touched/R-1","product":"touched","id":"R-1","status":200,"bytes":2097152,.*"complete":false' touched.log
kill -TERM "$pid" && wait "$pid"
pid=$main_pid port=$main_port

expect "at the end: no file removed or renamed over is held open" \
  wait_until 15 bash -c "! ls -l /proc/$pid/fd | grep -q '(deleted)'"

kill -TERM "$pid"
wait "$pid"
status=$?
expect "the server stops cleanly (status $status)" test "$status" -eq 0
finish
