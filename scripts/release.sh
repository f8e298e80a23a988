#!/usr/bin/env bash
# Builds a release: affiliate.dll for 32- and 64-bit Windows and affiliate-stamp
# for Linux and Windows, in release mode, packaged by CPack into
# affiliate-VERSION-HOST-ITEM.tar.gz and .zip with MANIFEST.txt, SHA256SUMS,
# the README, the license and the NSIS example.
#
#   scripts/release.sh -DAFFILIATE_RESELLER_HOST=shop.example.net -DAFFILIATE_ITEM_CODE=12345-1
#
# The placeholder settings are refused unless -DAFFILIATE_ALLOW_PLACEHOLDER_SETTINGS=ON
# is given. AFFILIATE_RELEASE_DIR sets where the trees and archives go
# (default build/release). It installs what is missing first, unless
# AFFILIATE_SKIP_INSTALL=1 (as the release test runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
[[ ${AFFILIATE_SKIP_INSTALL:-0} == 1 ]] || scripts/install-deps.sh

out=$(realpath -m "${AFFILIATE_RELEASE_DIR:-build/release}")
# Fresh trees every time: no setting is left over from an earlier release.
rm -rf "$out/windows-x86" "$out/windows-x64" "$out/linux" "$out"/affiliate-* "$out/SHA256SUMS"
settings=("$@")
# One time for every file in the archives: the commit's, where there is one.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0)
fi
export SOURCE_DATE_EPOCH
jobs=$(nproc)
for platform in windows-x86 windows-x64; do
  cmake --preset "release-$platform" -B "$out/$platform" "${settings[@]}" >/dev/null
  cmake --build "$out/$platform" -j "$jobs" >/dev/null
done
cmake --preset release-linux -B "$out/linux" "${settings[@]}" \
  -DAFFILIATE_PACKAGE_WINDOWS_X86_DIR="$out/windows-x86" \
  -DAFFILIATE_PACKAGE_WINDOWS_X64_DIR="$out/windows-x64" >/dev/null
cmake --build "$out/linux" -j "$jobs" >/dev/null
(cd "$out" && cpack --config linux/CPackConfig.cmake -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
(cd "$out" && sha256sum affiliate-*.tar.gz affiliate-*.zip >SHA256SUMS)
echo "Release in $out:"
(cd "$out" && cat SHA256SUMS)
