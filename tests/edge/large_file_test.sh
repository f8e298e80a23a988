#!/usr/bin/env bash
# A file over 4 GiB (unsigned, sparse) served by the local edge (local.sh:
# workerd, local R2 and KV): whole and in ranges across 2^32, each
# byte-exact against `affiliate-stamp set -o`, with workerd's peak memory
# printed and, while it serves, held far below the file's size. Needs a
# release build of affiliate-stamp: a sanitizer build takes many minutes
# to index 4 GiB.
#
# Usage: large_file_test.sh RELEASE_AFFILIATE_STAMP EDGE_WASM
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stamp=$(realpath "$1") wasm=$(realpath "$2")
if [[ ! -x $stamp ]]; then
  echo "SKIPPED: no release affiliate-stamp at $stamp; build it first:"
  echo "  cmake --preset bench && cmake --build --preset bench --target affiliate-stamp"
  exit 77
fi
work=$(mktemp -d) && cd "$work" || exit 2
edge=
trap '[[ -n $edge ]] && kill -TERM "$edge"; wait; rm -rf "$work"' EXIT
source "$here/../support/checks.sh"

size=$(((4 << 30) + (3 << 20) + 12345))
truncate -s "$size" big.bin
printf 'the start of a large setup' | dd of=big.bin conv=notrunc status=none
printf 'bytes across 4 GiB' | dd of=big.bin bs=1 seek=$(((1 << 32) - 9)) conv=notrunc status=none
printf 'the end of it' | dd of=big.bin bs=1 seek=$((size - 13)) conv=notrunc status=none
id=L-4G
expect "affiliate-stamp set -o writes the stamped file" \
  "$stamp" set big.bin --id-hex "$(printf %s "$id" | od -An -tx1 | tr -d ' \n')" -o want.bin
want_size=$(stat -c %s want.bin 2>/dev/null || echo 0)

# same_bytes FIRST LAST [RANGE]: the download (ranged if asked) is the
# stamped file's bytes [FIRST, LAST].
same_bytes() {
  local first=$1 last=$2 range=(${3:+-r "$3"})
  curl -sf "${range[@]}" "$url" >got.bin || return 1
  test "$(stat -c %s got.bin)" -eq $((last - first + 1)) || return 1
  cmp got.bin <(tail -c +$((first + 1)) want.bin | head -c $((last - first + 1)))
}

AFFILIATE_STAMP=$stamp AFFILIATE_EDGE_WASM=$wasm "$here/../../edge/cloudflare/local.sh" \
  --listen 127.0.0.1:0 --product big="$work/big.bin" 2>edge.log &
edge=$!
port=
for _ in $(seq 3000); do
  port=$(grep -o '"event":"listening","address":"127.0.0.1:[0-9]*' edge.log | grep -o '[0-9]*$')
  [[ -n $port ]] && break
  sleep 0.1
done
expect "the local edge publishes the $size-byte file and listens" test -n "$port" || { cat edge.log; finish; }
url=http://127.0.0.1:$port/download/big/$id
# This run's workerd (the child of local.sh's node): its peak memory while
# it took the upload, then while it serves (the peak set back to now).
workerd=$(pgrep -n -P "$(pgrep -n -P "$edge" node)" workerd)
peak_mib() { awk '/^VmHWM/ {print int($2 / 1024)}' "/proc/$workerd/status"; }
publishing_peak=$(peak_mib)
echo 5 >"/proc/$workerd/clear_refs"
resident=$(peak_mib)

expect "the whole download is the stamped file" same_bytes 0 $((want_size - 1))
for range in $(((1 << 32) - 9))-$(((1 << 32) + 8)) $(((1 << 32) - 1))-$((1 << 32)) \
  $(((1 << 32) - 100000))-$((size + 5)) $((size - 20))-$((want_size - 1)); do
  expect "bytes $range" same_bytes "${range%-*}" "${range#*-}" "$range"
done

serving_peak=$(peak_mib)
echo "workerd's peak memory for a $((size >> 20)) MiB file: ${publishing_peak} MiB taking the upload;" \
  "${resident} MiB after it, ${serving_peak} MiB at most while serving"
expect "serving it, workerd's memory grows by far less than the file's size" \
  test "${serving_peak:-0}" -gt 0 -a $((serving_peak - resident)) -lt 256

kill -TERM "$edge"
wait "$edge"
edge=
finish
