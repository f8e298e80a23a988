#!/usr/bin/env bash
# Real signatures, the real tool and the real DLL: a setup program signed here
# with a certificate made here (once plainly, once with a timestamp from a
# local test authority) is stamped by affiliate-stamp.exe, verified by
# osslsigncode before and after, read back by affiliate.dll, and cleared back
# to the signed original. Unsigned files round-trip between tool and DLL.
#
# Usage: signed_setup_test.sh WINE_WRAPPER BIN_DIR   (WINEPREFIX set)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine=$1
bin=$2
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
source "$here/../support/checks.sh"
stamp() { "$wine" "$bin/affiliate-stamp.exe" "$@"; }
# Runs the DLL as a setup program does and prints registr.aff.
dll_reads() {
  rm -rf target && mkdir target
  "$wine" "$bin/run_on_installation.exe" "$1" target && cat target/registr.aff
}
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
be16() { od -An -tu1 -j "$2" -N2 "$1" | awk '{print $1 * 256 + $2}'; }

# The certificate table ends the file; its one entry is the PKCS#7 DER and
# nothing else: no padding, no byte outside the structure.
nothing_after_pkcs7() {
  local file=$1 size pe directory table_offset table_size entry_length der_length
  size=$(stat -c %s "$file")
  pe=$(u32 "$file" 60)
  # The data directories start 96 bytes into a PE32 optional header, 112 into PE32+.
  local magic directories=96
  magic=$(od -An -tu2 -j $((pe + 24)) -N2 "$file" | tr -d ' ')
  ((magic == 0x20b)) && directories=112
  directory=$((pe + 24 + directories + 4 * 8))
  table_offset=$(u32 "$file" "$directory")
  table_size=$(u32 "$file" $((directory + 4)))
  entry_length=$(u32 "$file" "$table_offset")
  [[ $(od -An -tx1 -j $((table_offset + 8)) -N2 "$file" | tr -d ' ') == 3082 ]] || return 1
  der_length=$((4 + $(be16 "$file" $((table_offset + 10)))))
  echo "size $size table $table_offset+$table_size entry $entry_length der $der_length"
  ((table_offset + table_size == size && entry_length == table_size &&
    entry_length == 8 + der_length)) || return 1
  tail -c "$der_length" "$file" | openssl asn1parse -inform DER >/dev/null
}

verifies() {  # verifies FILE [EXTRA_ARGS]
  local file=$1
  shift
  osslsigncode verify -in "$file" -CAfile signer.pem "$@" >verify.log 2>&1
  local status=$?
  cat verify.log
  [[ $status -eq 0 ]] && grep -q "^Signature verification: ok" verify.log
}

# A signer and a timestamp authority of our own.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=affiliate test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout signer.key -out signer.pem 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=affiliate test TSA" \
  -addext "basicConstraints=CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=critical,timeStamping" -keyout tsa.key -out tsa.pem 2>/dev/null

cp "$bin/run_on_installation.exe" unsigned.exe
expect "osslsigncode signs the setup program" osslsigncode sign -certs signer.pem \
  -key signer.key -n "affiliate test" -in unsigned.exe -out signed.exe
expect "osslsigncode signs it with a timestamp from the local authority" osslsigncode sign \
  -certs signer.pem -key signer.key -n "affiliate test" -TSA-certs tsa.pem -TSA-key tsa.key \
  -in unsigned.exe -out timestamped.exe

for original in signed.exe timestamped.exe; do
  extra=()
  [[ $original == timestamped.exe ]] && extra=(-TSA-CAfile tsa.pem)
  expect "$original verifies before stamping" verifies "$original" "${extra[@]}"
  rm -f stamped.exe
  cp "$original" stamped.exe || continue
  expect "$original: set" stamp set stamped.exe 'R-42 x&y'
  expect "$original: still verifies after stamping" verifies stamped.exe "${extra[@]}"
  if [[ $original == timestamped.exe ]]; then
    expect "$original: the timestamp still verifies" \
      grep -q "^Timestamp Server Signature verification: ok" verify.log
  fi
  expect "$original: no byte after the PKCS#7 structure" nothing_after_pkcs7 stamped.exe
  expect "$original: the DLL reads the ID" test "$(dll_reads stamped.exe)" == 'R-42 x&y'
  expect "$original: set again replaces" stamp set stamped.exe short
  expect "$original: verifies after replacing" verifies stamped.exe "${extra[@]}"
  expect "$original: the DLL reads the new ID" test "$(dll_reads stamped.exe)" == short
  expect "$original: show sees the signature" bash -c "'$wine' '$bin/affiliate-stamp.exe' show --json stamped.exe | grep -q '\"signed\":true'"
  expect "$original: clear" stamp clear stamped.exe
  expect "$original: clear gives back the signed original" cmp stamped.exe "$original"
done

# A signed file followed by appended bytes is refused, never damaged.
cp signed.exe appended.exe && printf 'ab2aff' >>appended.exe && cp appended.exe appended.orig
expect "a table that does not end the file is refused" bash -c "! '$wine' '$bin/affiliate-stamp.exe' set appended.exe X"
expect "the refused file is unchanged" cmp appended.exe appended.orig

# Unsigned setup files: what the tool writes, the DLL reads.
for id in Ab12cd3 "" "a b'\"<>&#" "%+" 123456789; do
  cp unsigned.exe setup.exe
  expect "round trip of [$id]" stamp set setup.exe "$id"
  expect "the DLL reads [$id]" test "$(dll_reads setup.exe)" == "$id"
  expect "show prints [$id]" bash -c "'$wine' '$bin/affiliate-stamp.exe' show --json setup.exe | grep -qF \"\\\"id_hex\\\":\\\"$(printf '%s' "$id" | od -An -tx1 | tr -d ' \n')\\\"\""
done

finish
