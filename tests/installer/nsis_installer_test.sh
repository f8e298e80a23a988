#!/usr/bin/env bash
# A real installer: the example NSIS script built with makensis around the
# built affiliate.dll, stamped with affiliate-stamp.exe, run silently under
# Wine. Its integrity check (CRCCheck force) accepts the stamped installer and
# rejects a damaged one; the DLL leaves both files in the install directory.
#
# Usage: nsis_installer_test.sh WINE_WRAPPER BIN_DIR NSI_SCRIPT HOST ITEM_CODE   (WINEPREFIX set)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine=$1 bin=$2 script=$3 host=$4 item=$5
work=$(mktemp -d) && cd "$work" || exit 2
drive_c=$WINEPREFIX/drive_c
run_id=affiliate-nsis-$$
trap 'rm -rf "$work" "$drive_c/$run_id"-*' EXIT
source "$here/../support/checks.sh"
# Installs silently into C:\<run_id>-NAME (NSIS takes /D= last and unquoted,
# so the name has no spaces).
install() { "$wine" "$1" /S "/D=C:\\$run_id-$2"; }
installed() { echo "$drive_c/$run_id-$1"; }

id='NSIS-7&x'
page="<html><head>
<meta http-equiv='Refresh' content='0;URL=https://$host/softsell/nph-softsell.cgi?item=$item&affiliate=NSIS-7%26x'><title></title>
</head><body></body></html>"

expect "makensis builds the example installer" \
  makensis -V2 "-DAFFILIATE_DLL=$bin/affiliate.dll" "-DOUTFILE=$work/installer.exe" "$script"
cp installer.exe stamped.exe
expect "affiliate-stamp stamps the installer" "$wine" "$bin/affiliate-stamp.exe" set stamped.exe "$id"

expect "the stamped installer passes its integrity check and installs" install stamped.exe stamped
expect "the product is installed" test -f "$(installed stamped)/product.txt"
expect "registr.aff holds the ID" cmp "$(installed stamped)/registr.aff" <(printf '%s' "$id")
expect "registr.htm is the order page" cmp "$(installed stamped)/registr.htm" <(printf '%s' "$page")

expect "the unstamped installer installs" install installer.exe plain
expect "without a stamp the DLL writes nothing" bash -c "test -f '$(installed plain)/product.txt' && ! test -e '$(installed plain)/registr.aff'"

cp stamped.exe damaged.exe
# One byte of the installer's data, flipped: whatever it held, it changes.
middle=$(($(stat -c %s damaged.exe) / 2))
byte=$(od -An -tu1 -j "$middle" -N1 damaged.exe | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 0xFF)))" | dd of=damaged.exe bs=1 seek="$middle" conv=notrunc 2>/dev/null
expect "a damaged installer fails its integrity check" bash -c "! '$wine' damaged.exe /S '/D=C:\\$run_id-damaged'"
expect "and installs nothing" test ! -e "$(installed damaged)"

finish
