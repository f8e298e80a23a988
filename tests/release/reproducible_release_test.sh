#!/usr/bin/env bash
# Two clean release builds of the same sources, from two copies of the tree in
# different directories and a few seconds apart, must ship the same bytes:
# every file in the archive, SHA256SUMS and MANIFEST.txt included, and the
# archives themselves. A release
# with the placeholder settings is refused unless asked for.
#
# Usage: reproducible_release_test.sh SOURCE_DIR   (exit 77: skipped)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
# A test installs nothing: without the toolchains it cannot run.
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix i686-w64-mingw32-windres \
  x86_64-w64-mingw32-windres cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
source "$here/../support/checks.sh"

# The working tree as it is, committed or not, without build output.
copy_sources() {
  mkdir -p "$2"
  (cd "$1" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 cp --parents -t "$2")
}

release() {  # release NAME
  copy_sources "$source_dir" "$work/src-$1"
  (cd "$work/src-$1" && AFFILIATE_RELEASE_DIR="$work/out-$1" AFFILIATE_SKIP_INSTALL=1 \
    scripts/release.sh -DAFFILIATE_ALLOW_PLACEHOLDER_SETTINGS=ON)
}

expect "first release build" release first
sleep 2
expect "second release build, elsewhere and later" release second

for run in first second; do
  mkdir -p "$work/unpacked-$run"
  tar -xzf "$work/out-$run"/affiliate-*.tar.gz -C "$work/unpacked-$run"
done
expect "both archives hold the same files, byte for byte" \
  diff -r "$work/unpacked-first" "$work/unpacked-second"
expect "the archives themselves are the same bytes" \
  diff "$work/out-first/SHA256SUMS" "$work/out-second/SHA256SUMS"
expect "the shipped files are all there" bash -c "cd '$work'/unpacked-first/affiliate-* &&
  test -f windows-x86/bin/affiliate.dll && test -f windows-x64/bin/affiliate.dll &&
  test -f windows-x86/bin/affiliate-stamp.exe && test -f linux-x86_64/bin/affiliate-stamp &&
  test -f linux-x86_64/bin/affiliate-serve &&
  test -f linux-x86_64/share/doc/affiliate/examples/serve/affiliate-serve.service &&
  test -f SHA256SUMS && test -f MANIFEST.txt && sha256sum -c --quiet SHA256SUMS"
cat "$work"/unpacked-first/affiliate-*/SHA256SUMS
for arch in x86:i686:pei-i386 x64:x86_64:pei-x86-64; do
  IFS=: read -r name triplet format <<<"$arch"
  expect "the released $name DLL meets the image rules" cmake \
    "-DDLL=$(echo "$work"/unpacked-first/affiliate-*/windows-$name/bin/affiliate.dll)" \
    "-DOBJDUMP=$triplet-w64-mingw32-objdump" "-DEXPECTED_FORMAT=$format" \
    -P "$source_dir/tests/windows/check_dll_image.cmake"
done

expect "a release with the placeholder settings is refused" bash -c "
  cd '$work/src-first' && ! cmake --preset release-windows-x86 -B '$work/refused' >out.log 2>&1 &&
  grep -q 'Refusing a release with placeholder build settings' out.log"

finish
