#!/usr/bin/env bash
# The edge Worker (local.sh: Miniflare, local R2 and KV) against
# affiliate-serve, serving the same files over loopback: plain, stamped,
# unsigned PE, signed, timestamped, signed and stamped. differential.mjs
# sends both the same requests and compares status, fields and bodies;
# osslsigncode then verifies the signed files the Worker serves.
#
# Usage: differential_test.sh AFFILIATE_SERVE AFFILIATE_STAMP WRITE_TEST_PE EDGE_WASM
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
serve=$1 stamp=$2 write_test_pe=$3 wasm=$4
local_edge=$here/../../edge/cloudflare/local.sh
work=$(mktemp -d) && cd "$work" || exit 2
server= edge=
trap '[[ -n $server ]] && kill "$server"; [[ -n $edge ]] && kill -TERM "$edge"; wait; rm -rf "$work"' EXIT
source "$here/../support/checks.sh"
source "$here/../support/signing.sh"

# Waits for a program's "listening" log line; prints its port.
port_of() {
  local log=$1 port=
  for _ in $(seq 600); do
    port=$(grep -o '"event":"listening","address":"127.0.0.1:[0-9]*' "$log" | grep -o '[0-9]*$')
    [[ -n $port ]] && break
    sleep 0.05
  done
  echo "$port"
}

printf 'plain setup program body' >plain.bin
"$stamp" set plain.bin OLD-1 -o stamped.bin 2>/dev/null
"$write_test_pe" unsigned.exe 70000
make_signers
expect "osslsigncode signs a PE file" sign unsigned.exe signed.exe
expect "and signs one with a timestamp" sign_timestamped unsigned.exe timestamped.exe
"$stamp" set signed.exe OLD-2 -o signed-stamped.exe 2>/dev/null
flags=() products=()
for file in plain.bin stamped.bin unsigned.exe signed.exe timestamped.exe signed-stamped.exe; do
  flags+=(--product "${file%.*}=$work/$file")
  products+=("${file%.*}=$work/$file")
done

"$serve" --listen 127.0.0.1:0 "${flags[@]}" 2>serve.log &
server=$!
AFFILIATE_STAMP=$stamp AFFILIATE_EDGE_WASM=$wasm "$local_edge" --listen 127.0.0.1:0 "${flags[@]}" 2>edge.log &
edge=$!
serve_port=$(port_of serve.log)
edge_port=$(port_of edge.log)
expect "affiliate-serve listens" test -n "$serve_port"
expect "the local edge listens" test -n "$edge_port" || cat edge.log

node "$here/differential.mjs" "$serve_port" "$edge_port" "$wasm" "$stamp" "$work" \
  "${products[@]}" >differential.log 2>&1
status=$?
grep -v '^SUCCESS' differential.log
expect "the Worker answers as affiliate-serve does: $(tail -1 differential.log)" test "$status" -eq 0

for product in signed timestamped signed-stamped; do
  extra=()
  [[ $product == timestamped ]] && extra=(-TSA-CAfile tsa.pem)
  expect "$product: the Worker's download for R-7 is fetched" \
    curl -sf -o "$product-R-7.exe" "http://127.0.0.1:$edge_port/download/$product/R-7"
  expect "$product: and still verifies" verifies "$product-R-7.exe" "${extra[@]}"
  if [[ $product == timestamped ]]; then
    expect "$product: its timestamp too" grep -q "^Timestamp Server Signature verification: ok" verify.log
  fi
done

kill -TERM "$edge"
wait "$edge"
expect "the local edge stops on SIGTERM" test $? -eq 0
edge=
finish
