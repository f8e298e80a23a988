#!/usr/bin/env bash
# Releases as a vendor makes them, three times:
# - two clean builds of the same sources, from two copies of the tree in
#   different directories, a few seconds apart, the second under umask 077
#   and another time zone, ship the same bytes:
#   every file in the archive, SHA256SUMS and MANIFEST.txt included, the
#   archives and the Debian package themselves; the second, a rerun of the
#   first's settings into the same folder, replaces the first and only it;
# - a release for other settings lands beside them and leaves them alone.
# It checks what the releases hold, what MANIFEST.txt says (commit, test
# release, minimum platform), that the Linux programs need no newer glibc
# than it states, and that placeholder settings are refused unless asked
# for. The releases stay in OUTPUT_DIR for the package test.
#
# Usage: reproducible_release_test.sh SOURCE_DIR OUTPUT_DIR   (exit 77: skipped)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
out=$2
# A test installs nothing: without the toolchains it cannot run.
for tool in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix i686-w64-mingw32-windres \
  x86_64-w64-mingw32-windres cpack lowdown dpkg-shlibdeps hardening-check; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
source "$here/../support/checks.sh"
source "$here/../support/fresh_copy.sh"
rm -rf "$out" && mkdir -p "$out"

release() {  # release SOURCES SETTING...
  local sources=$1
  shift
  (cd "$sources" && AFFILIATE_RELEASE_DIR="$out" AFFILIATE_SKIP_INSTALL=1 \
    scripts/release.sh "$@" >"$work/release.log" 2>&1)
  local status=$?
  cat "$work/release.log"
  return $status
}

test_name=affiliate-1.0.0-reseller.example.com-0000-1-test
real_name=affiliate-1.0.0-shop.reseller-one.com-12345-1
# Two copies of the tree, the same commit.
fresh_copy "$source_dir" "$work/src-first" || exit 1
fresh_copy "$source_dir" "$work/src-second" || exit 1
commit=$(git -C "$work/src-first" rev-parse HEAD)

expect "a test release builds" release "$work/src-first" -DAFFILIATE_ALLOW_PLACEHOLDER_SETTINGS=ON
expect "and shows the values it was configured with" \
  grep -q "release-linux: reseller host reseller.example.com" "$work/release.log"
cp -a "$out/$test_name" "$work/first"
touch "$out/$test_name/left-from-the-first"
sleep 2
expect "the same release builds again, elsewhere, later, under umask 077 and in another time zone" \
  bash -c "umask 077 && TZ=Pacific/Kiritimati && export TZ && $(declare -f release) &&
    out='$out' work='$work' release '$work/src-second' -DAFFILIATE_ALLOW_PLACEHOLDER_SETTINGS=ON"
expect "into the same folder, which it replaces" test ! -e "$out/$test_name/left-from-the-first"
expect "the archives and the package are the same bytes" \
  diff "$work/first/SHA256SUMS" "$out/$test_name/SHA256SUMS"
for run in first second; do
  mkdir -p "$work/unpacked-$run"
done
tar -xzf "$work/first/$test_name.tar.gz" -C "$work/unpacked-first"
tar -xzf "$out/$test_name/$test_name.tar.gz" -C "$work/unpacked-second"
expect "both archives hold the same files, byte for byte" \
  diff -r "$work/unpacked-first" "$work/unpacked-second"
cat "$out/$test_name/SHA256SUMS"

deb_field() {  # deb_field RELEASE_NAME FIELD
  dpkg-deb -f "$out/$1/$1_amd64.deb" "$2"
}
expect "the modes do not follow the builder's umask" bash -c "
  dpkg-deb -c '$out/$test_name/${test_name}_amd64.deb' | grep -q '^drwxr-xr-x .* ./etc/affiliate-serve/\$' &&
  dpkg-deb -c '$out/$test_name/${test_name}_amd64.deb' | grep -q '^-rw-r--r-- .* ./etc/affiliate-serve/affiliate-serve.conf\$' &&
  dpkg-deb -c '$out/$test_name/${test_name}_amd64.deb' | grep -q '^-rwxr-xr-x .* ./usr/bin/affiliate-serve\$' &&
  ! tar -tvzf '$out/$test_name/$test_name.tar.gz' | grep -v -E '^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x) '"
expect "a test release's package sorts below the release (version $(deb_field "$test_name" Version))" \
  bash -c "test '$(deb_field "$test_name" Version)' == 1.0.0~test && dpkg --compare-versions 1.0.0~test lt 1.0.0"

expect "a reseller's release without its vendor as maintainer is refused" bash -c "
  cd '$work/src-first' && ! cmake --preset release-linux -B '$work/no-maintainer' \
    -DAFFILIATE_RESELLER_HOST=shop.reseller-one.com -DAFFILIATE_ITEM_CODE=12345-1 \
    -DAFFILIATE_PACKAGE_WINDOWS_X86_DIR=/nonexistent -DAFFILIATE_PACKAGE_WINDOWS_X64_DIR=/nonexistent \
    >'$work/no-maintainer.log' 2>&1 && grep -q 'placeholder maintainer' '$work/no-maintainer.log'"
expect "a reseller's release builds beside it" release "$work/src-first" \
  -DAFFILIATE_RESELLER_HOST=Shop.Reseller-One.com -DAFFILIATE_ITEM_CODE=12345-1 \
  "-DAFFILIATE_PACKAGE_MAINTAINER=Reseller One Releases <releases@reseller-one.com>"
expect "its package names the reseller host and item code, and its vendor" bash -c "
  dpkg-deb -f '$out/$real_name/${real_name}_amd64.deb' Description | grep -q 'reseller host Shop.Reseller-One.com' &&
  dpkg-deb -f '$out/$real_name/${real_name}_amd64.deb' Description | grep -q 'item code 12345-1' &&
  test \"\$(dpkg-deb -f '$out/$real_name/${real_name}_amd64.deb' Maintainer)\" == 'Reseller One Releases <releases@reseller-one.com>' &&
  test \"\$(dpkg-deb -f '$out/$real_name/${real_name}_amd64.deb' Version)\" == 1.0.0"
expect "and leaves the other alone" diff "$work/first/SHA256SUMS" "$out/$test_name/SHA256SUMS"
expect "each in its own folder, named as its archives" bash -c "cd '$out' &&
  test \"\$(ls)\" == '$test_name
$real_name' && test -f $real_name/$real_name.tar.gz && test -f $real_name/$real_name.zip &&
  test -f $real_name/${real_name}_amd64.deb &&
  cd $real_name && sha256sum -c --quiet SHA256SUMS"

test_release=$(echo "$work"/unpacked-first/affiliate-*)
mkdir -p "$work/unpacked-real"
tar -xzf "$out/$real_name/$real_name.tar.gz" -C "$work/unpacked-real"
real_release=$work/unpacked-real/$real_name
expect "the shipped files are all there" bash -c "cd '$real_release' &&
  test -f windows-x86/bin/affiliate.dll && test -f windows-x64/bin/affiliate.dll &&
  test -f windows-x86/bin/affiliate-stamp.exe && test -f windows-x64/bin/affiliate-stamp.exe &&
  test -f linux-x86_64/bin/affiliate-stamp && test -f linux-x86_64/bin/affiliate-serve &&
  test -f linux-x86_64/share/man/man1/affiliate-stamp.1.gz &&
  test -f linux-x86_64/share/man/man8/affiliate-serve.8.gz &&
  test -f linux-x86_64/bin/affiliate-report && test -f linux-x86_64/lib/libsimdjson.so.14 &&
  test -f linux-x86_64/share/man/man1/affiliate-report.1.gz &&
  test -f linux-x86_64/share/doc/affiliate/examples/serve/affiliate-serve.service &&
  test -f share/doc/affiliate/README.md && test -f share/doc/affiliate/LICENSE &&
  test -f share/doc/affiliate/examples/nsis/affiliate-example.nsi &&
  test -f share/doc/affiliate/examples/library/plan_stamp.cpp &&
  test -f SHA256SUMS && test -f MANIFEST.txt && sha256sum -c --quiet SHA256SUMS"
# Paths of a checkout's build trees are fine where a document says it works
# from a checkout: release_documents checks every path they name.
expect "the user documents, not the developers'" bash -c "cd '$real_release/share/doc/affiliate' &&
  test ! -e development.md && ! grep -n -E 'tests/' *.md"
cat "$real_release/MANIFEST.txt"
expect "MANIFEST.txt names the commit" grep -qx "commit: $commit" "$real_release/MANIFEST.txt"
expect "and the settings" grep -qx "reseller host: Shop.Reseller-One.com" "$real_release/MANIFEST.txt"
expect "and the minimum platform" grep -q "^minimum platform, linux-x86_64: .*glibc 2\.34" \
  "$real_release/MANIFEST.txt"
expect "a reseller's release says nothing of a test" bash -c "! grep -qi test '$real_release/MANIFEST.txt'"
expect "a test release says so in its manifest" grep -q "^release: TEST RELEASE" "$test_release/MANIFEST.txt"

# The Linux programs need what MANIFEST.txt promises and no more: glibc's
# and OpenSSL's symbol versions up to the stated ones, libgcc_s, and no C++
# runtime of the system's.
main_has_endbr() {  # main_has_endbr BINARY: its main(), found through _start, begins with endbr64
  local entry main
  entry=$(readelf -h "$1" | awk '/Entry point/ { print $4 }')
  main=$(objdump -d -M intel --start-address="$entry" --stop-address=$((entry + 48)) "$1" |
    sed -n 's/.*lea *rdi,\[rip+0x[0-9a-f]*\] *# \([0-9a-f]*\).*/\1/p' | head -n 1)
  [[ -n $main ]] &&
    objdump -d --start-address=$((16#$main)) --stop-address=$((16#$main + 4)) "$1" | grep -q endbr64
}
glibc=$(sed -n 's/^minimum platform, linux-x86_64: .*glibc \([0-9.]*\) .*/\1/p' "$real_release/MANIFEST.txt")
for program in affiliate-stamp affiliate-serve; do
  binary=$real_release/linux-x86_64/bin/$program
  objdump -T "$binary" >"$work/$program.symbols" 2>&1
  objdump -p "$binary" >"$work/$program.headers" 2>&1
  newest=$(grep -o 'GLIBC_[0-9.]*' "$work/$program.symbols" | sed 's/GLIBC_//' | sort -uV | tail -n 1)
  expect "$program needs glibc $newest, at most the $glibc promised" \
    test "$(printf '%s\n%s\n' "$newest" "$glibc" | sort -V | tail -n 1)" == "$glibc"
  expect "$program carries its C++ runtime" bash -c \
    "! grep -E 'GLIBCXX_|CXXABI_' '$work/$program.symbols' && ! grep -q 'NEEDED *libstdc++' '$work/$program.headers'"
  expect "$program needs only glibc, libgcc_s and libcrypto" bash -c \
    "! grep 'NEEDED' '$work/$program.headers' | grep -v -E 'NEEDED +(libc\\.so\\.6|libm\\.so\\.6|ld-linux-x86-64\\.so\\.2|libgcc_s\\.so\\.1|libcrypto\\.so\\.3)\$'"
  # Debian 12's C start files (crti.o's _init) carry no IBT/SHSTK marks, so
  # no program linked with them is marked, however it was compiled: that
  # check is left out, and the protection seen in the code instead.
  expect "$program passes hardening-check (control-flow marks aside)" \
    hardening-check --quiet --nocfprotection "$binary"
  expect "$program is built with -fcf-protection (its main starts with endbr64)" \
    main_has_endbr "$binary"
  expect "$program needs OpenSSL 3.0.0's symbols at most" bash -c \
    "! grep -o 'OPENSSL_[0-9.]*' '$work/$program.symbols' | grep -v -x 'OPENSSL_3\\.0\\.0'"
done
# affiliate-report takes simdjson's library from the archive, not the
# system, and the C++ runtime (GCC 11's or later) from the system.
report=$real_release/linux-x86_64/bin/affiliate-report
expect "affiliate-report runs from the archive, with the simdjson library beside it" bash -c "
  '$report' --version && ldd '$report' | grep -q 'libsimdjson.so.14 => $real_release/linux-x86_64/bin/../lib/'"
for library in "$report" "$real_release/linux-x86_64/lib/libsimdjson.so.14"; do
  newest=$(objdump -T "$library" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
  newest_cxx=$(objdump -T "$library" | grep -o 'GLIBCXX_[0-9.]*' | sed 's/GLIBCXX_//' | sort -uV | tail -n 1)
  expect "${library##*/} needs glibc $newest and libstdc++ $newest_cxx, at most glibc $glibc and GCC 11's" \
    test "$(printf '%s\n%s\n' "$newest" "$glibc" | sort -V | tail -n 1) $(printf '%s\n3.4.29\n' "$newest_cxx" | sort -V | tail -n 1)" == "$glibc 3.4.29"
done
for arch in x86:i686:pei-i386 x64:x86_64:pei-x86-64; do
  IFS=: read -r name triplet format <<<"$arch"
  expect "the released $name DLL meets the image rules" cmake \
    "-DDLL=$real_release/windows-$name/bin/affiliate.dll" \
    "-DOBJDUMP=$triplet-w64-mingw32-objdump" "-DEXPECTED_FORMAT=$format" \
    -P "$source_dir/tests/windows/check_dll_image.cmake"
  expect "the released $name affiliate-stamp.exe imports from KERNEL32.dll and msvcrt.dll only" \
    bash -c "test \"\$($triplet-w64-mingw32-objdump -p '$real_release/windows-$name/bin/affiliate-stamp.exe' |
      sed -n 's/^.*DLL Name: //p' | sort | tr '\n' ' ')\" == 'KERNEL32.dll msvcrt.dll '"
done

echo "a change" >>"$work/src-first/README.md"
expect "a release from a changed working tree says so" bash -c "
  cd '$work/src-first' && cmake --preset release-linux -B '$work/changed' \
    -DAFFILIATE_ALLOW_PLACEHOLDER_SETTINGS=ON -DAFFILIATE_PACKAGE_WINDOWS_X86_DIR=/nonexistent \
    -DAFFILIATE_PACKAGE_WINDOWS_X64_DIR=/nonexistent | grep -qx -- '-- affiliate: commit $commit with uncommitted changes'"
expect "a release with placeholder settings is refused" bash -c "
  cd '$work/src-first' && ! cmake --preset release-windows-x86 -B '$work/refused' \
    -DAFFILIATE_RESELLER_HOST=SHOP.EXAMPLE.NET -DAFFILIATE_ITEM_CODE=12345-1 >out.log 2>&1 &&
  tr -s ' \n' ' ' <out.log | grep -q 'Refusing a release with placeholder build settings: reseller host SHOP.EXAMPLE.NET is in a reserved'"

finish
