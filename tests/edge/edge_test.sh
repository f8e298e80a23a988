#!/usr/bin/env bash
# Runs an edge test once what it needs is there: the edge module and the
# Worker's npm packages. Exits 77 (skipped) with the reason otherwise.
#
# Usage: edge_test.sh EDGE_WASM EDGE_DIR COMMAND...
wasm=$1 edge_dir=$2
shift 2
if [[ ! -f $wasm ]]; then
  echo "SKIPPED: no $wasm; build it first (cmake --preset wasm && cmake --build --preset wasm)"
  exit 77
fi
if [[ ! -d $edge_dir/node_modules/miniflare ]]; then
  echo "SKIPPED: no Miniflare in $edge_dir; run 'npm ci' there first"
  exit 77
fi
exec "$@"
