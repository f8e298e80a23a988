#!/usr/bin/env bash
# Builds a release: affiliate.dll for 32- and 64-bit Windows, affiliate-stamp
# for Linux and Windows and affiliate-serve for Linux, in release mode,
# packaged by CPack into affiliate-VERSION-HOST-ITEM.tar.gz and .zip (with
# MANIFEST.txt, SHA256SUMS, the user documents, the license and the
# examples) and the Debian package affiliate-VERSION-HOST-ITEM_amd64.deb.
#
#   scripts/release.sh -DAFFILIATE_RESELLER_HOST=shop.reseller.com -DAFFILIATE_ITEM_CODE=12345-1 \
#     -DAFFILIATE_PACKAGE_MAINTAINER="Your Name <you@your-company.com>"
#
# Placeholder settings are refused unless -DAFFILIATE_ALLOW_PLACEHOLDER_SETTINGS=ON
# asks for a test release, whose names end in "-test". Each release goes into
# a folder of its own, named as its archives, under AFFILIATE_RELEASE_DIR
# (default build/release): releases for other settings stay beside it, and
# a rerun for the same settings replaces only its own. It installs what is
# missing first, unless AFFILIATE_SKIP_INSTALL=1; CMAKE_BUILD_PARALLEL_LEVEL
# sets the build's jobs (default: one a processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

out=$(realpath -m "${AFFILIATE_RELEASE_DIR:-build/release}")
mkdir -p "$out"
# Fresh trees every time, so that no setting is left over from an earlier
# release, and a folder of their own, so that two releases may be built at
# once.
trees=$(mktemp -d "$out/.building-XXXXXX")
trap 'rm -rf "$trees"' EXIT
settings=("$@")
# One time for every file in the archives: the commit's, where there is one.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# Configures a tree, showing the values it uses; anything else it says only
# when it fails.
configure() {  # configure PRESET TREE [OPTION...]
  local preset=$1 tree=$2
  shift 2
  if ! cmake --preset "$preset" -B "$tree" "${settings[@]}" "$@" >"$tree.configure.log" 2>&1; then
    cat "$tree.configure.log" >&2
    return 1
  fi
  sed -n "s/^-- affiliate: /  $preset: /p" "$tree.configure.log"
}

echo "Configuring, with these values:"
for platform in windows-x86 windows-x64; do
  configure "release-$platform" "$trees/$platform"
done
configure release-linux "$trees/linux" \
  -DAFFILIATE_PACKAGE_WINDOWS_X86_DIR="$trees/windows-x86" \
  -DAFFILIATE_PACKAGE_WINDOWS_X64_DIR="$trees/windows-x64"
for platform in windows-x86 windows-x64 linux; do
  echo "Building $platform"
  cmake --build "$trees/$platform" >"$trees/$platform.build.log" 2>&1 ||
    { tail -40 "$trees/$platform.build.log" >&2; exit 1; }
done
echo "Packaging"
mkdir "$trees/release"
# CPack gives the Debian package's members the modes of its own temporary
# files: under the usual umask, whatever the builder's (the staged files'
# modes are set apart from it, in PackageManifest.cmake).
(cd "$trees" && umask 022 && cpack --config linux/CPackConfig.cmake -B "$trees/release" >"$trees/cpack.log" 2>&1) ||
  { cat "$trees/cpack.log" >&2; exit 1; }
rm -rf "$trees/release/_CPack_Packages"
archive=$(cd "$trees/release" && echo affiliate-*.tar.gz)
name=${archive%.tar.gz}
(cd "$trees/release" && sha256sum "$name".tar.gz "$name".zip "$name"_*.deb >SHA256SUMS)

# This release's folder, and no other, is replaced.
rm -rf "${out:?}/$name"
mv "$trees/release" "$out/$name"
echo "Release in $out/$name:"
(cd "$out/$name" && cat SHA256SUMS)
