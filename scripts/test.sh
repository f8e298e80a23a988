#!/usr/bin/env bash
# Runs every test: the host build (ASan, UBSan), the edge Worker in workerd
# and the 32-bit and 64-bit Windows builds under Wine. Installs what is
# missing first; the Worker's npm packages come from its lockfile, and
# nothing leaves the machine after that.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# CMAKE_BUILD_PARALLEL_LEVEL caps the jobs, on a machine shared with others.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
for preset in native fuzz wasm windows-x86 windows-x64; do
  # Afresh: the presets' settings and the project's defaults, whatever an
  # earlier configure left in the tree (an hour of fuzzing, a reseller).
  cmake --preset "$preset" --fresh >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# A release build of the stamping tool, which indexes the edge's file past
# 4 GiB in seconds where the sanitizers' build takes minutes.
cmake --preset bench --fresh >/dev/null
cmake --build --preset bench -j "$jobs" --target affiliate-stamp
(cd edge/cloudflare && npm ci --no-audit --no-fund --loglevel=error)
ctest --preset native -j "$jobs"
ctest --preset fuzz
ctest --preset windows-x64
ctest --preset windows-x86
