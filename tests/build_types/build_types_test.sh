#!/usr/bin/env bash
# The project's own presets with warnings as errors still build when asked
# for another build type: Release for the host (with the sanitizers) and for
# 32-bit Windows, where GCC's optimiser sees more and warns more.
#
# Usage: build_types_test.sh SOURCE_DIR   (exit 77: skipped)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
source "$here/../support/checks.sh"

if ! command -v i686-w64-mingw32-g++-posix >/dev/null; then
  echo "SKIPPED: no MinGW-w64 i686 compiler (apt-get install g++-mingw-w64-i686)"
  exit 77
fi
for preset in native windows-x86; do
  expect "preset $preset configures for Release" \
    cmake --preset "$preset" -S "$source_dir" -B "$work/$preset" -DCMAKE_BUILD_TYPE=Release
  expect "and builds with warnings as errors" cmake --build "$work/$preset" -j 4
done

finish
