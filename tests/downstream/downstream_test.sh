#!/usr/bin/env bash
# A downstream CMake project links affiliate::stamping both ways: from the
# package that `cmake --install` leaves, and from the sources through
# add_subdirectory (which must not drag in our tests or linters).
#
# Usage: downstream_test.sh SOURCE_DIR GENERATOR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
source "$here/../support/checks.sh"
expected='setupDS-14aff https://'

# As someone else builds it: no preset, their build type, no warnings as errors.
expect "the project configures on its own, without a preset" \
  cmake -S "$source_dir" -B "$work/affiliate" -DCMAKE_BUILD_TYPE=Release
expect "and builds, tests included, without a warning" bash -c \
  "cmake --build '$work/affiliate' -j 4 >'$work/build.log' 2>&1; status=\$?; grep -E 'warning|error' '$work/build.log'; exit \$((status != 0 || \$(grep -c -E 'warning:|error:' '$work/build.log') != 0))"
expect "without GoogleTest's sources, the tests build against the installed package" bash -c "
  cmake -S '$source_dir' -B '$work/packaged-gtest' -DAFFILIATE_GTEST_SOURCE_DIR=/nonexistent &&
  cmake --build '$work/packaged-gtest' -j 4 --target affiliate_stamping_tests &&
  '$work/packaged-gtest/bin/affiliate_stamping_tests' --gtest_brief=1"
expect "and installs" cmake --install "$work/affiliate" --prefix "$work/prefix"
expect "the package has the headers and the config" test -f "$work/prefix/include/affiliate/stamping/plan.h" -a \
  -f "$work/prefix/lib/cmake/affiliate/affiliateConfig.cmake"

expect "a consumer finds the installed package" \
  cmake -S "$here/consumer" -B "$work/found" "-DCMAKE_PREFIX_PATH=$work/prefix"
expect "and links affiliate::stamping" cmake --build "$work/found"
expect "and it works" bash -c "'$work/found/consumer' | grep -q '^$expected'"

expect "a consumer takes the sources in with add_subdirectory" \
  cmake -S "$here/consumer" -B "$work/sub" "-DAFFILIATE_SOURCE_DIR=$source_dir"
expect "without our tests, linters or GoogleTest" \
  bash -c "! grep -rqs -e 'clang_tidy' -e 'googletest' '$work/sub/CTestTestfile.cmake' '$work/sub/affiliate/CTestTestfile.cmake' && ! test -d '$work/sub/googletest'"
expect "and links it" cmake --build "$work/sub" --target consumer
expect "and that works too" bash -c "'$work/sub/consumer' | grep -q '^$expected'"

finish
