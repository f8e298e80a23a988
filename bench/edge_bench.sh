#!/usr/bin/env bash
# The edge Worker's figures, on this machine: microseconds per plan in
# WebAssembly against native; a 100 MiB signed download through the local
# edge (local.sh: workerd, local R2) against the same file from
# affiliate-serve, with curl, five runs each; and the CPU time workerd
# spends per download, against the Worker's own work outside the stream.
#
# Usage: edge_bench.sh AFFILIATE_SERVE AFFILIATE_STAMP WRITE_TEST_PE PLAN_BENCHMARK EDGE_WASM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
serve=$(realpath "$1") stamp_tool=$(realpath "$2") write_pe=$(realpath "$3")
plan_benchmark=$(realpath "$4") wasm=$(realpath "$5")
runs=5
work=$(mktemp -d) && cd "$work"
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait; rm -rf "$work"' EXIT
ticks=$(getconf CLK_TCK)

echo "Preparing: a 100 MiB signed installer and its index"
"$write_pe" big-unsigned.exe $((100 << 20))
source "$here/../tests/support/signing.sh"
make_signers
sign big-unsigned.exe big.exe >/dev/null
"$stamp_tool" index big.exe -o big.index 2>/dev/null
"$stamp_tool" set big.exe BENCH-1 -o want.exe 2>/dev/null
want=$(sha256sum <want.exe | cut -c1-64)

echo "== Plans per download (signed file, $(stat -c %s big.index)-byte index)"
"$plan_benchmark" big.index
node "$here/edge_plan_bench.mjs" "$wasm" big.index

port_of() {
  for _ in $(seq 1200); do
    grep -o '"event":"listening","address":"127.0.0.1:[0-9]*' "$1" | grep -o '[0-9]*$' && return
    sleep 0.05
  done
}
"$serve" --listen 127.0.0.1:0 --product big="$work/big.exe" 2>serve.log &
pids+=($!)
AFFILIATE_STAMP=$stamp_tool AFFILIATE_EDGE_WASM=$wasm \
  "$here/../edge/cloudflare/local.sh" --listen 127.0.0.1:0 --product big="$work/big.exe" \
  --front testing/floor_front.js 2>edge.log &
pids+=($!)
serve_port=$(port_of serve.log)
edge_port=$(port_of edge.log)
# This run's workerd: the child of local.sh's node.
workerd=$(pgrep -n -P "$(pgrep -n -P "${pids[1]}" node)" workerd)
original=$(sha256sum <big.exe | cut -c1-64)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# download NAME PORT [PATH SHA256]: median MiB/s of $runs downloads, each
# checked (the stamped download unless told).
download() {
  local name=$1 port=$2 path=${3:-/download/big/BENCH-1} sha256=${4:-$want} speeds=()
  for _ in $(seq "$runs"); do
    local out
    out=$(curl -s -o got.exe -w '%{speed_download}' "http://127.0.0.1:$port$path")
    [[ $(sha256sum <got.exe | cut -c1-64) == "$sha256" ]] || { echo "$name: wrong bytes"; exit 1; }
    speeds+=("$out")
  done
  printf '%s\n' "${speeds[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p" |
    awk -v name="$name" '{printf "%-34s %7.0f MiB/s (median of '"$runs"')\n", name, $1 / 1048576}'
}

echo "== A 100 MiB signed download, stamped on the fly (curl, one connection)"
download "affiliate-serve (sendfile)" "$serve_port"
before=$(cpu_ticks "$workerd")
download "the Worker (workerd, local R2)" "$edge_port"
after=$(cpu_ticks "$workerd")
awk -v t=$((after - before)) -v hz="$ticks" -v n="$runs" \
  'BEGIN {printf "workerd CPU per 100 MiB download:  %.0f ms (the runtime streaming from its local R2 included)\n", t * 1000 / hz / n}'
# The floor: the same R2 object piped through the same workerd untouched.
before=$(cpu_ticks "$workerd")
download "the R2 object piped (the floor)" "$edge_port" /floor/big "$original"
after=$(cpu_ticks "$workerd")
awk -v t=$((after - before)) -v hz="$ticks" -v n="$runs" \
  'BEGIN {printf "workerd CPU per 100 MiB, the floor: %.0f ms\n", t * 1000 / hz / n}'
