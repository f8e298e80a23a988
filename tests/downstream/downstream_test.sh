#!/usr/bin/env bash
# Other projects use the stamping library: the project builds as someone
# else builds it, the library installs and links exactly as docs/library.md
# shows (its example program's files and commands, run as they stand), and
# the sources can be taken in with add_subdirectory (which must not drag in
# our tests or linters).
#
# Usage: downstream_test.sh SOURCE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
source "$here/../support/checks.sh"
doc=$source_dir/docs/library.md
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

# The fenced block after a '<!-- KIND: NAME -->' line of the document.
block() {
  awk -v marker="<!-- $1 -->" '
    $0 == marker { armed = 1; next }
    armed && /^```/ { if (inside) { inside = 0; armed = 0 } else inside = 1; next }
    inside { print }' "$doc"
}
for file in examples/library/CMakeLists.txt examples/library/plan_stamp.cpp; do
  expect "the document shows $file as it is" diff <(block "file: $file") "$source_dir/$file"
done

# The document's commands, as they stand, where the sources are affiliate/.
mkdir -p "$work/home" "$work/user"
ln -s "$source_dir" "$work/user/affiliate"
head -c 94208 /dev/urandom >"$work/user/setup.exe"
block "shell: library-example" >"$work/commands.sh"
expect "the document has the commands to run" test "$(wc -l <"$work/commands.sh")" -ge 5
expect "its commands install the library and build and run the example" bash -c \
  "cd '$work/user' && HOME='$work/home' bash -euo pipefail '$work/commands.sh' >'$work/run.log' 2>&1; status=\$?; tail -20 '$work/run.log'; exit \$status"
expect "from a tree without sanitizers" bash -c "! nm -A '$work'/home/.local/lib/libaffiliate-stamping.a | grep -q __asan"
expect "the package has the headers and the config" test -f "$work/home/.local/include/affiliate/stamping/file_source.h" -a \
  -f "$work/home/.local/lib/cmake/affiliate/affiliateConfig.cmake"
expect "the example prints what the document shows" \
  diff <(block "output: library-example") <(tail -n 4 "$work/run.log")

expect "a consumer takes the sources in with add_subdirectory" \
  cmake -S "$here/consumer" -B "$work/sub" "-DAFFILIATE_SOURCE_DIR=$source_dir"
expect "without our tests, linters or GoogleTest" \
  bash -c "! grep -rqs -e 'clang_tidy' -e 'googletest' '$work/sub/CTestTestfile.cmake' '$work/sub/affiliate/CTestTestfile.cmake' && ! test -d '$work/sub/googletest'"
expect "and links it" cmake --build "$work/sub" --target consumer
expect "and that works" bash -c "'$work/sub/consumer' | grep -q '^setupDS-14aff https://'"

finish
