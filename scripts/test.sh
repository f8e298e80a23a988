#!/usr/bin/env bash
# Runs every test: the host build (ASan, UBSan) and the 32-bit and 64-bit
# Windows builds under Wine. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# CMAKE_BUILD_PARALLEL_LEVEL caps the jobs, on a machine shared with others.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
for preset in native fuzz windows-x86 windows-x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
ctest --preset native -j "$jobs"
ctest --preset fuzz
ctest --preset windows-x64
ctest --preset windows-x86
