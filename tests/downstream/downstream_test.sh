#!/usr/bin/env bash
# Other projects use the stamping library: the project builds as someone
# else builds it, and the sources can be taken in with add_subdirectory
# (which must not drag in our tests or linters). The library installs and
# links as docs/library.md shows: its test (document_library) runs it.
#
# Usage: downstream_test.sh SOURCE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
source "$here/../support/checks.sh"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

# As someone else builds it: no preset, their build type, no warnings as errors.
expect "the project configures on its own, without a preset" \
  cmake -S "$source_dir" -B "$work/own" -DCMAKE_BUILD_TYPE=Release
expect "and builds, tests included, without a warning" bash -c \
  "cmake --build '$work/own' >'$work/build.log' 2>&1; status=\$?; grep -E 'warning|error' '$work/build.log'; exit \$((status != 0 || \$(grep -c -E 'warning:|error:' '$work/build.log') != 0))"
expect "without GoogleTest's sources, the tests build against the installed package" bash -c "
  cmake -S '$source_dir' -B '$work/packaged-gtest' -DAFFILIATE_GTEST_SOURCE_DIR=/nonexistent &&
  cmake --build '$work/packaged-gtest' --target affiliate_stamping_tests &&
  '$work/packaged-gtest/bin/affiliate_stamping_tests' --gtest_brief=1"

expect "a consumer takes the sources in with add_subdirectory" \
  cmake -S "$here/consumer" -B "$work/sub" "-DAFFILIATE_SOURCE_DIR=$source_dir"
expect "without our tests, linters or GoogleTest" \
  bash -c "! grep -rqs -e 'clang_tidy' -e 'googletest' '$work/sub/CTestTestfile.cmake' '$work/sub/affiliate/CTestTestfile.cmake' && ! test -d '$work/sub/googletest'"
expect "and links it" cmake --build "$work/sub" --target consumer
expect "and that works" bash -c "'$work/sub/consumer' | grep -q '^setupDS-14aff https://'"

finish
