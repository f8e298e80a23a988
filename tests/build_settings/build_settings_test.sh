#!/usr/bin/env bash
# The build settings end up inside an HTML attribute and a URL: configure
# accepts host names and item codes, prints what it bakes in, and refuses
# anything else with a message that names the setting.
#
# Usage: build_settings_test.sh SOURCE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
source "$here/../support/checks.sh"

configure() {  # configure NAME HOST ITEM_CODE
  cmake -S "$source_dir" -B "$work/$1" -DBUILD_TESTING=OFF \
    "-DAFFILIATE_RESELLER_HOST=$2" "-DAFFILIATE_ITEM_CODE=$3" >"$work/$1.log" 2>&1
}

accepted=("shop.example.net|12345-1" "order-server.example.com:8443|1-0" "localhost|007-42"
  "a|0-0" "x1.y-2.example.org|99999-99999")
for case in "${accepted[@]}"; do
  IFS='|' read -r host item <<<"$case"
  name=ok-$((passes + failures))
  if configure "$name" "$host" "$item" &&
    grep -q "affiliate: reseller host $host" "$work/$name.log" &&
    grep -q "affiliate: item code $item" "$work/$name.log"; then
    pass "accepts and prints host '$host', item code '$item'"
  else
    fail "host '$host', item code '$item' should be accepted"
    tail -5 "$work/$name.log"
  fi
done

refused=("shop.example.net'><script>|1-1|AFFILIATE_RESELLER_HOST"
  "shop.example.net/path|1-1|AFFILIATE_RESELLER_HOST"
  "shop example.net|1-1|AFFILIATE_RESELLER_HOST"
  "-shop.example.net|1-1|AFFILIATE_RESELLER_HOST"
  "shop..example.net|1-1|AFFILIATE_RESELLER_HOST"
  "shop.example.net:99999|1-1|AFFILIATE_RESELLER_HOST"
  "shop.example.net:0|1-1|AFFILIATE_RESELLER_HOST"
  "user@shop.example.net|1-1|AFFILIATE_RESELLER_HOST"
  "|1-1|AFFILIATE_RESELLER_HOST"
  "shop.example.net|1234|AFFILIATE_ITEM_CODE"
  "shop.example.net|12-3&affiliate=x|AFFILIATE_ITEM_CODE"
  "shop.example.net|a-1|AFFILIATE_ITEM_CODE"
  "shop.example.net||AFFILIATE_ITEM_CODE")
if ! configure idn "bücher.example" 1-1 && grep -q "xn--bcher-kva" "$work/idn.log"; then
  pass "refuses an internationalized host, naming its xn-- form"
else
  fail "an internationalized host should be refused with its xn-- form named"
  tail -5 "$work/idn.log"
fi
for case in "${refused[@]}"; do
  IFS='|' read -r host item setting <<<"$case"
  name=refused-$((passes + failures))
  if ! configure "$name" "$host" "$item" && grep -q "$setting=" "$work/$name.log"; then
    pass "refuses host '$host', item code '$item', naming $setting"
  else
    fail "host '$host', item code '$item' should be refused, naming $setting"
    tail -5 "$work/$name.log"
  fi
done

finish
