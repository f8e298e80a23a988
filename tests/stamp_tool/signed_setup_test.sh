#!/usr/bin/env bash
# Real signatures and the real tool: a program signed here with a certificate
# made here (once plainly, once with a timestamp from a local test authority)
# is stamped by affiliate-stamp, verified by osslsigncode before and after,
# and cleared back to the signed original. Under Wine, the system's own
# WinVerifyTrust verifies it too, and the real DLL reads the ID back, from
# signed and unsigned files alike.
#
# Usage: signed_setup_test.sh native TOOL WRITE_TEST_PE
#        signed_setup_test.sh windows WINE_WRAPPER BIN_DIR   (WINEPREFIX set)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
source "$here/../support/checks.sh"
source "$here/../support/signing.sh"
if [[ $mode == windows ]]; then
  wine=$2 bin=$3
  stamp() { "$wine" "$bin/affiliate-stamp.exe" "$@"; }
  make_program() { cp "$bin/run_on_installation.exe" "$1"; }
else
  tool=$2 write_test_pe=$3
  stamp() { "$tool" "$@"; }
  make_program() { "$write_test_pe" "$1" 20000; }
fi
cd "$work" || exit 2
shows_signed() { stamp show --json "$1" | grep -q '"signed":true'; }
refuses() { ! stamp "$@"; }
# Runs the DLL as a setup program does and prints registr.aff.
dll_reads() {
  rm -rf target && mkdir target
  "$wine" "$bin/run_on_installation.exe" "$1" target && cat target/registr.aff
}
# WinVerifyTrust's verdict on FILE, its output in trust.log.
trusted() {
  "$wine" "$bin/trust_verify.exe" "$1" >trust.log 2>&1
  local status=$?
  tr -d '\r' <trust.log
  [[ $status -eq 0 ]] && grep -q "^result 0x00000000" trust.log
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

expect "test signer and timestamp authority made" make_signers
make_program unsigned.exe
expect "osslsigncode signs the setup program" sign unsigned.exe signed.exe
expect "osslsigncode signs it with a timestamp from the local authority" \
  sign_timestamped unsigned.exe timestamped.exe
if [[ $mode == windows ]]; then
  # The second verifier must see a fault when there is one.
  cp signed.exe damaged.exe
  printf 'X' | dd of=damaged.exe bs=1 seek=9000 conv=notrunc 2>/dev/null
  expect "WinVerifyTrust finds the digest of a damaged file wrong" \
    bash -c "! '$wine' '$bin/trust_verify.exe' damaged.exe | grep -q '^result 0x00000000'"
fi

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
  if [[ $mode == windows ]]; then
    expect "$original: WinVerifyTrust verifies it before stamping" trusted "$original"
    grep '^unauthenticated' trust.log | tr -d '\r' >attributes.before
    expect "$original: WinVerifyTrust verifies it after stamping" trusted stamped.exe
    expect "$original: and lists the stamp after the attributes it had" bash -c \
      "diff <(cat attributes.before; echo 'unauthenticated 1.3.6.1.4.1.42921.1.2.1') \
            <(grep '^unauthenticated' trust.log | tr -d '\r')"
    expect "$original: the DLL reads the ID" test "$(dll_reads stamped.exe)" == 'R-42 x&y'
  fi
  expect "$original: set again replaces" stamp set stamped.exe short
  expect "$original: verifies after replacing" verifies stamped.exe "${extra[@]}"
  if [[ $mode == windows ]]; then
    expect "$original: WinVerifyTrust verifies it after replacing" trusted stamped.exe
    expect "$original: the DLL reads the new ID" test "$(dll_reads stamped.exe)" == short
  fi
  expect "$original: show sees the signature" shows_signed stamped.exe
  expect "$original: clear" stamp clear stamped.exe
  expect "$original: clear gives back the signed original" cmp stamped.exe "$original"
done

# A signed file followed by appended bytes is refused, never damaged.
cp signed.exe appended.exe && printf 'ab2aff' >>appended.exe && cp appended.exe appended.orig
expect "a table that does not end the file is refused" refuses set appended.exe X
says_to_sign_again() {
  local message
  message=$(stamp set appended.exe X 2>&1)
  grep -q 'sign the file again, then stamp it' <<<"$message"
}
expect "and the message gives the remedy" says_to_sign_again
expect "the refused file is unchanged" cmp appended.exe appended.orig
expect "show still calls it signed" shows_signed appended.exe
[[ $mode == windows ]] || finish

# Unsigned setup files: what the tool writes, the DLL reads.
for id in Ab12cd3 "" "a b'\"<>&#" "%+" 123456789; do
  cp unsigned.exe setup.exe
  expect "round trip of [$id]" stamp set setup.exe "$id" --allow-empty-id
  expect "the DLL reads [$id]" test "$(dll_reads setup.exe)" == "$id"
  expect "show prints [$id]" bash -c "'$wine' '$bin/affiliate-stamp.exe' show --json setup.exe | grep -qF \"\\\"id_hex\\\":\\\"$(printf '%s' "$id" | od -An -tx1 | tr -d ' \n')\\\"\""
done

finish
