#!/usr/bin/env bash
# A real browser: registr.htm as the DLL writes it, opened in headless
# Chromium, forwards to the order form. The reseller host resolves to a local
# HTTPS server with a certificate made here; its decoding of the affiliate
# value must give back the ID's bytes exactly, and the page makes no other
# request.
#
# Usage: browser_forwarding_test.sh WINE_WRAPPER BIN_DIR HOST ITEM_CODE   (WINEPREFIX set)
set -uo pipefail
wine=$1 bin=$2 host=$3 item=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 2
source "$here/../support/checks.sh"

browser=${CHROMIUM:-$(command -v chromium || command -v chromium-browser)}
[[ -x $browser ]] || { echo "ERROR: no chromium on PATH (apt-get install chromium)"; exit 1; }

host_name=${host%%:*}
port=443
[[ $host == *:* ]] && port=${host##*:}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$host_name" \
  -addext "subjectAltName=DNS:$host_name" -keyout server.key -out server.pem 2>/dev/null
spki=$(openssl x509 -in server.pem -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64)
python3 "$here/order_server.py" server.pem server.key port.txt requests.log &
server_pid=$!
for _ in $(seq 100); do [[ -s port.txt ]] && break; sleep 0.1; done
server_port=$(cat port.txt)

sandbox=()
[[ $(id -u) -eq 0 ]] && sandbox=(--no-sandbox)  # Chromium will not start as root otherwise

# Opens the page and waits until the server has seen a request, then a moment
# more for any further one.
open_page() {
  : >requests.log
  timeout 60 "$browser" --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" "${sandbox[@]}" \
    --host-resolver-rules="MAP $host_name:$port 127.0.0.1:$server_port" \
    --ignore-certificate-errors-spki-list="$spki" \
    --virtual-time-budget=10000 --dump-dom "file://$1" >dom.html 2>browser.log &
  local browser_pid=$!
  for _ in $(seq 300); do [[ -s requests.log ]] && break; sleep 0.1; done
  sleep 1
  kill "$browser_pid" 2>/dev/null
  wait "$browser_pid" 2>/dev/null
}

ids=("a b c" "'\"<>&#" "%+x=?/" $'\x80\xff\xe9' $'A B\'%+\x80z')
for id in "${ids[@]}"; do
  label=$(printf '%s' "$id" | od -An -tx1 | tr -d ' \n')
  rm -rf target && mkdir target
  { printf 'MZ setup body'; printf '%s' "$id"; printf '%daff' "${#id}"; } >setup.exe
  "$wine" "$bin/run_on_installation.exe" setup.exe target
  open_page "$work/target/registr.htm"
  count=$(wc -l <requests.log)
  expected_hex=$(printf '%s' "$id" | od -An -tx1 | tr -d ' \n')
  if python3 - "$expected_hex" "$item" requests.log <<'PY'
import json, sys
expected_hex, item, log = sys.argv[1:4]
entries = [json.loads(line) for line in open(log, encoding="utf-8")]
ok = (len(entries) == 1 and entries[0]["path"] == "/softsell/nph-softsell.cgi"
      and entries[0]["keys"] == ["item", "affiliate"] and entries[0]["item"] == item
      and entries[0]["affiliate_hex"] == expected_hex)
if not ok:
    print(entries)
sys.exit(0 if ok else 1)
PY
  then
    pass "ID $label: one request, GET /softsell/nph-softsell.cgi?item=$item&affiliate=<the ID's bytes>"
  else
    fail "ID $label: the server saw $count request(s), not the order form with the ID"
    tail -5 browser.log
  fi
done

finish
