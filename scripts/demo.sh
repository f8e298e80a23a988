#!/usr/bin/env bash
# Builds affiliate.dll, stamps a sample setup file with an affiliate ID, runs
# the DLL on it under Wine the way a setup program does, and shows the two
# files it wrote. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh

id=${1:-DEMO-42}
build=build/windows-x86
# Afresh: the placeholder settings the demo shows, whatever an earlier
# configure of the tree left in its cache (a reseller's host, say).
cmake --preset windows-x86 --fresh >/dev/null
cmake --build --preset windows-x86 -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target affiliate run_on_installation affiliate-stamp

export WINEPREFIX=$root/$build/wineprefix
run() { "$root/cmake/wine-run.sh" "$@"; }

demo=$build/demo
rm -rf "$demo" && mkdir -p "$demo/target"
# Any program serves as the setup file; the stamp goes after its last byte.
cp "$build/bin/run_on_installation.exe" "$demo/setup.exe"
echo "== affiliate-stamp set setup.exe $id"
(cd "$demo" && run "../bin/affiliate-stamp.exe" set setup.exe "$id" && run "../bin/affiliate-stamp.exe" show setup.exe)
setup=$(run winepath -w "$demo/setup.exe" 2>/dev/null)
target=$(run winepath -w "$demo/target" 2>/dev/null)
echo "== OnInstallation(\"$setup\", \"$target\")"
run "$build/bin/run_on_installation.exe" "$setup" "$target"

echo "== $demo/target/registr.aff"
cat "$demo/target/registr.aff"; echo
echo "== $demo/target/registr.htm"
cat "$demo/target/registr.htm"; echo
