#!/usr/bin/env bash
# The example NSIS installer, built around the real affiliate.dll, signed
# here, downloaded from the host build's affiliate-serve with curl and run
# silently under Wine: the DLL writes the affiliate's registr.aff, for the
# plain installer and for the signed one, which still verifies. The same
# runs against the local edge, whose edge/cloudflare/local.sh takes the
# server's flags.
#
# Usage: served_installer_test.sh WINE_WRAPPER BIN_DIR SERVER NSI_SCRIPT   (WINEPREFIX set)
# Exits 77 (skipped) when SERVER has not been built.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine=$1 bin=$2 serve=$3 script=$4
if [[ ! -x $serve ]]; then
  echo "SKIPPED: no $serve; build the host tree first (cmake --preset native && cmake --build --preset native)"
  exit 77
fi
work=$(mktemp -d) && cd "$work" || exit 2
drive_c=$WINEPREFIX/drive_c
run_id=affiliate-served-$$
server=
trap '[[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server"; rm -rf "$work" "$drive_c/$run_id"-*' EXIT
source "$here/../support/checks.sh"
source "$here/../support/signing.sh"
installed() { echo "$drive_c/$run_id-$1"; }

expect "makensis builds the example installer" \
  makensis -V2 "-DAFFILIATE_DLL=$bin/affiliate.dll" "-DOUTFILE=$work/setup.exe" "$script"
make_signers
expect "osslsigncode signs it" sign setup.exe setup-signed.exe

"$serve" --listen 127.0.0.1:0 --product setup="$work/setup.exe" \
  --product signed="$work/setup-signed.exe" 2>server.log &
server=$!
port=
for _ in $(seq 600); do
  port=$(grep -o '"address":"127.0.0.1:[0-9]*' server.log | grep -o '[0-9]*$')
  [[ -n $port ]] && break
  sleep 0.05
done
expect "$(basename "$serve") listens" test -n "$port"

id='SRV-7&x'
for product in setup signed; do
  expect "$product: downloaded for $id" \
    curl -sf -o "$product-$id.exe" "http://127.0.0.1:$port/download/$product/SRV-7%26x"
  if [[ $product == signed ]]; then
    expect "signed: the download still verifies" verifies "signed-$id.exe"
  fi
  expect "$product: the downloaded installer installs under Wine" \
    "$wine" "$product-$id.exe" /S "/D=C:\\$run_id-$product"
  expect "$product: the product is installed" test -f "$(installed "$product")/product.txt"
  expect "$product: registr.aff holds the affiliate's ID" \
    cmp "$(installed "$product")/registr.aff" <(printf '%s' "$id")
done

kill -TERM "$server"
wait "$server"
expect "the server stops cleanly" test $? -eq 0
server=
finish
