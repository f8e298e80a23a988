#!/usr/bin/env bash
# The example installer, a Unicode NSIS build, saved under and installing into
# directories whose names the ANSI code page cannot spell: Chinese and Greek
# under Wine's default Western code page (1252). The DLL takes ANSI paths, so
# the example passes their short (8.3) forms, and the stamped installer leaves
# both files. The same installer passing the long paths
# (long-path-installer.nsi) writes nothing there: the fault the short forms fix.
#
# Usage: nsis_non_ansi_paths_test.sh WINE_WRAPPER BIN_DIR SHORT_PATH_EXE EXAMPLE_NSI LONG_PATH_NSI HOST ITEM_CODE
#        (WINEPREFIX set)
set -uo pipefail
# Wine takes its arguments and the Unix file names in the locale's character
# set (without a UTF-8 locale the Chinese and Greek names arrive garbled) and
# derives the ANSI code page from the locale too: 1252 for C.UTF-8.
export LC_ALL=C.UTF-8
here=$(cd "$(dirname "$0")" && pwd)
wine=$1 bin=$2 short_path=$3 example=$4 long_path_script=$5 host=$6 item=$7
work=$(mktemp -d) && cd "$work" || exit 2
drive_c=$WINEPREFIX/drive_c
run_id=affiliate-nsis-paths-$$
trap 'rm -rf "$work" "$drive_c/$run_id"' EXIT
source "$here/../support/checks.sh"

# Directories under C:\<run_id>, by their Windows names; NSIS takes /D= last
# and unquoted, so none has spaces.
root="C:\\$run_id"
downloads="$root\\下载" target="$root\\Ελληνικά\\Προϊόν"
ascii_downloads="$root\\downloads" ascii_target="$root\\product"
unix_path() { local path=${1#C:\\}; echo "$drive_c/${path//\\//}"; }
install() { "$wine" "$1" /S "/D=$2"; }
# The short form of an existing path must differ from it and be ASCII, or the
# installer would pass a path the ANSI code page cannot spell.
has_ascii_short_form() {
  local short
  short=$("$wine" "$short_path" "$1") || return 1
  echo "short form of $1: $short"
  [[ $short != "$1" ]] && ! LC_ALL=C grep -q '[^ -~]' <<<"$short"
}

id='NSIS-42'
page="<html><head>
<meta http-equiv='Refresh' content='0;URL=https://$host/softsell/nph-softsell.cgi?item=$item&affiliate=$id'><title></title>
</head><body></body></html>"

expect "makensis builds the example installer" \
  makensis -V2 "-DAFFILIATE_DLL=$bin/affiliate.dll" "-DOUTFILE=$work/example.exe" "$example"
expect "makensis builds the installer that passes long paths" \
  makensis -V2 "-DAFFILIATE_DLL=$bin/affiliate.dll" "-DOUTFILE=$work/long-path.exe" "$long_path_script"
expect "affiliate-stamp stamps both" bash -c \
  "'$wine' '$bin/affiliate-stamp.exe' set example.exe '$id' && '$wine' '$bin/affiliate-stamp.exe' set long-path.exe '$id'"
mkdir -p "$(unix_path "$downloads")" "$(unix_path "$ascii_downloads")"
cp example.exe long-path.exe "$(unix_path "$downloads")/"
cp long-path.exe "$(unix_path "$ascii_downloads")/"
expect "the installer's path has an ASCII short form" has_ascii_short_form "$downloads\\example.exe"

expect "with ASCII paths, the long-path installer installs" install "$ascii_downloads\\long-path.exe" "$ascii_target"
expect "and its DLL writes registr.aff" cmp "$(unix_path "$ascii_target")/registr.aff" <(printf '%s' "$id")

expect "with non-ANSI paths, the long-path installer installs" install "$downloads\\long-path.exe" "$target"
expect "the product is installed" test -f "$(unix_path "$target")/product.txt"
expect "but the long paths lose characters and the DLL writes nothing" \
  bash -c "! test -e '$(unix_path "$target")/registr.aff' && ! test -e '$(unix_path "$target")/registr.htm'"

expect "the install directory has an ASCII short form" has_ascii_short_form "$target"
expect "with non-ANSI paths, the example installer installs" install "$downloads\\example.exe" "$target"
expect "registr.aff holds the ID" cmp "$(unix_path "$target")/registr.aff" <(printf '%s' "$id")
expect "registr.htm is the order page" cmp "$(unix_path "$target")/registr.htm" <(printf '%s' "$page")

finish
