#!/usr/bin/env bash
# scripts/test.sh and scripts/demo.sh build with the settings they state,
# whatever an earlier configure left in the presets' trees: after the
# documents' hour-long fuzzing setting and a reseller's host, the test
# command fuzzes for its 20 seconds and the demo's page leads to the
# placeholder host again. In a fresh copy of the sources; the test
# command's builds, tests and npm stand in PATH as no-ops, the demo runs.
#
# Usage: script_settings_test.sh SOURCE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
source "$here/../support/checks.sh"
source "$here/../support/fresh_copy.sh"
export AFFILIATE_SKIP_INSTALL=1 CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
sources=$work/sources
fresh_copy "$source_dir" "$sources" || exit 1
cd "$sources" || exit 1

cached() {  # cached TREE VARIABLE: its value in TREE's cache
  sed -n "s/^$2:[A-Z]*=//p" "build/$1/CMakeCache.txt"
}
reseller=(-DAFFILIATE_RESELLER_HOST=shop.reseller.com -DAFFILIATE_ITEM_CODE=12345-1)

fuzz_tests=build/fuzz/tests/fuzz/CTestTestfile.cmake
expect "an hour of fuzzing is configured" cmake --preset fuzz -DAFFILIATE_FUZZ_SECONDS=3600 "${reseller[@]}"
expect "and its fuzz tests say so" grep -qF -- '"-max_total_time=3600"' "$fuzz_tests"
expect "a reseller is configured" cmake --preset windows-x86 "${reseller[@]}"

mkdir "$work/bin"
real_cmake=$(command -v cmake)
printf '#!/bin/sh\ncase " $* " in *" --build "*) exit 0;; esac\nexec "%s" "$@"\n' "$real_cmake" >"$work/bin/cmake"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/ctest"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/npm"
chmod +x "$work/bin/"*
expect "scripts/test.sh configures its trees" bash -c "PATH='$work/bin:$PATH' scripts/test.sh >'$work/test.log' 2>&1 || { tail -20 '$work/test.log'; exit 1; }"
expect "and fuzzes for 20 seconds again" test "$(cached fuzz AFFILIATE_FUZZ_SECONDS)" == 20
expect "its fuzz tests say so" grep -qF -- '"-max_total_time=20"' "$fuzz_tests"
for tree in native fuzz windows-x86 windows-x64; do
  expect "its $tree tree has the placeholder host again" \
    test "$(cached "$tree" AFFILIATE_RESELLER_HOST)" == reseller.example.com
done

expect "a reseller is configured in the demo's tree" cmake --preset windows-x86 "${reseller[@]}"
expect "scripts/demo.sh runs" bash -c "scripts/demo.sh >'$work/demo.log' 2>&1 || { tail -20 '$work/demo.log'; exit 1; }"
expect "and its page leads to the placeholder host and item" \
  grep -q "https://reseller.example.com/softsell/nph-softsell.cgi?item=0000-1&affiliate=DEMO-42" \
  build/windows-x86/demo/target/registr.htm
finish
