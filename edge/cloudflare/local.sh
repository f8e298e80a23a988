#!/usr/bin/env bash
# The edge Worker on this machine, with the same flags as affiliate-serve:
#
#   edge/cloudflare/local.sh --listen HOST:PORT --product NAME=PATH [--product ...]
#                            [--issued-ids FILE] [--cache-control VALUE]
#
# Builds the edge module (the wasm preset) and affiliate-stamp (the native
# preset) when they are missing, publishes each file into Miniflare's local
# R2 and KV (a fresh state directory, removed on exit), and serves the
# Worker on HOST:PORT with no network access until SIGTERM. Once it listens
# it logs {"event":"listening","address":"HOST:PORT"} to stderr, as the
# server does. Needs `npm ci` in edge/cloudflare first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
wasm=$source_dir/build/wasm/bin/affiliate-edge.wasm
stamp_tool=${AFFILIATE_STAMP:-$source_dir/build/native/bin/affiliate-stamp}

if [[ ! -f $wasm ]]; then
  (cd "$source_dir" && cmake --preset wasm >/dev/null && cmake --build --preset wasm >/dev/null)
fi
if [[ ! -x $stamp_tool ]]; then
  (cd "$source_dir" && cmake --preset native >/dev/null && cmake --build --preset native --target affiliate-stamp >/dev/null)
fi
cp "$wasm" "$here/src/affiliate-edge.wasm"

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
# The Node process gets the signals; this shell waits and then cleans up.
node "$here/scripts/local-edge.mjs" --stamp-tool "$stamp_tool" --state "$state" "$@" &
node_pid=$!
trap 'kill -TERM "$node_pid" 2>/dev/null' TERM INT
status=0
wait "$node_pid" || status=$?
# A signal interrupts the first wait; the second waits for the exit.
if kill -0 "$node_pid" 2>/dev/null; then wait "$node_pid" || status=$?; fi
exit "$status"
