#!/usr/bin/env bash
# Prints the benchmark figures (a release host build, no sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"
for program in build/bench/bin/*_benchmark; do "$program" "$@"; done
