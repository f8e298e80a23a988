#!/usr/bin/env bash
# The edge Worker on this machine, with the same flags as affiliate-serve.
# Builds the edge module (the wasm preset) and a release affiliate-stamp
# (the bench preset) as needed, publishes each file into Miniflare's local
# R2 and KV (a fresh state directory, removed on exit), and serves the
# Worker on HOST:PORT with no network access until SIGTERM. Once it listens
# it logs {"event":"listening","address":"HOST:PORT"} to stderr, as the
# server does.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

usage() {
  cat <<'USAGE'
Usage: edge/cloudflare/local.sh --listen HOST:PORT --product NAME=PATH [--product ...]
                                [--issued-ids FILE] [--cache-control VALUE]

Serves the edge Worker locally (workerd through Miniflare, local R2 and KV)
with affiliate-serve's flags. Needs `npm ci` in edge/cloudflare first.
AFFILIATE_EDGE_WASM and AFFILIATE_STAMP name a built edge module and
affiliate-stamp; otherwise the wasm and bench presets are built.
USAGE
}
for word in "$@"; do
  [[ $word == --help || $word == -h ]] && { usage; exit 0; }
done
if [[ ! -d $here/node_modules/miniflare ]]; then
  echo "local.sh: Miniflare is not installed; run this first:" >&2
  echo "  (cd $here && npm ci)" >&2
  exit 2
fi
# Given ones (AFFILIATE_EDGE_WASM, AFFILIATE_STAMP) are taken as they are;
# otherwise the presets' trees are brought up to date.
if [[ -n ${AFFILIATE_EDGE_WASM:-} ]]; then
  wasm=$AFFILIATE_EDGE_WASM
else
  wasm=$source_dir/build/wasm/bin/affiliate-edge.wasm
  (cd "$source_dir" && { [[ -d build/wasm ]] || cmake --preset wasm >/dev/null; } &&
    cmake --build --preset wasm >/dev/null)
fi
if [[ -n ${AFFILIATE_STAMP:-} ]]; then
  stamp_tool=$AFFILIATE_STAMP
else
  stamp_tool=$source_dir/build/bench/bin/affiliate-stamp
  (cd "$source_dir" && { [[ -d build/bench ]] || cmake --preset bench >/dev/null; } &&
    cmake --build --preset bench --target affiliate-stamp >/dev/null)
fi

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
# Node takes the signal: Miniflare stops workerd and ends the process as
# killed by it, which for a stop asked for is a clean one. Node and workerd
# get a process group of their own, so that a stop that hangs (a signal
# while workerd starts) ends them both after a grace period.
set -m
node "$here/scripts/local-edge.mjs" --stamp-tool "$stamp_tool" --wasm "$wasm" --state "$state" "$@" &
node_pid=$!
set +m
stop() {
  kill -TERM "$node_pid" 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "$node_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$node_pid" 2>/dev/null
}
stopping=0
trap 'stopping=1; stop' TERM INT
status=0
wait "$node_pid" || status=$?
# A signal interrupts the first wait; the second one takes the exit status.
if ((stopping)); then
  status=0
  wait "$node_pid" || status=$?
  ((status == 143)) && status=0
fi
exit "$status"
