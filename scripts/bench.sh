#!/usr/bin/env bash
# Prints the benchmark figures (a release host build, no sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if ! command -v hyperfine >/dev/null; then
  sudo_cmd=(); [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y -qq hyperfine >/dev/null
fi
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
for program in build/bench/bin/*_benchmark; do "$program" "$@"; done
bench/stamp_tool_bench.sh build/bench/bin/affiliate-stamp
