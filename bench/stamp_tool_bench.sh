#!/usr/bin/env bash
# affiliate-stamp's cost against the file's size:
#  - set in place on a 1 KiB file and on a 5 GiB sparse file: flat, a
#    truncate and an append;
#  - set -o, which copies the file, against a plain cp of the same file.
# Usage: stamp_tool_bench.sh AFFILIATE_STAMP
set -euo pipefail
tool=$(realpath "$1")
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
cd "$work"

head -c 1024 /dev/urandom >small.exe
truncate -s 5G huge.exe
head -c $((512 << 20)) /dev/urandom >copy-source.exe

echo "== set in place: 1 KiB against 5 GiB (sparse)"
hyperfine --warmup 3 --runs 50 -N \
  "$tool set small.exe BENCH1" "$tool set huge.exe BENCH1" 2>&1 | grep -v "^ *$"
echo "== set -o against cp, 512 MiB"
hyperfine --warmup 1 --runs 10 \
  "$tool set copy-source.exe BENCH1 -o out.exe" "cp copy-source.exe cp-out.exe" 2>&1 | grep -v "^ *$"
