# Sourced by the server's shell tests after checks.sh: servers on free
# ports, their downloads and what the tool writes for them, and waits that
# end as soon as what they wait for is true. The caller sets serve,
# stamp_tool and here, and works in a scratch directory.
servers=()
stop_servers() { for server in "${servers[@]}"; do kill -9 "$server" 2>/dev/null; done; }

# Starts a server with `$1` as its configuration, logging to `$2`; sets
# pid and port.
start_server() {
  local log=$2
  "$serve" --config "$1" 2>"$log" &
  pid=$!
  servers+=("$pid")
  port=
  for _ in $(seq 200); do
    port=$(grep -o '"event":"listening","address":"[^"]*' "$log" | grep -o '[0-9]*$')
    [[ -n $port ]] && return 0
    sleep 0.05
  done
  cat "$log"
  return 1
}
url() { echo "http://127.0.0.1:$port/download/$1/$2"; }
# Every byte as %XX: the ID reaches the server exactly as it is.
encoded() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n' | sed 's/../%&/g'; }
# The ID as its bytes: any bytes, and a random ID may start with "-".
expected() {  # expected FILE ID OUT
  "$stamp_tool" set "$1" -o "$3" --id-hex "$(printf '%s' "$2" | od -An -tx1 | tr -d ' \n')" \
    --allow-empty-id 2>/dev/null
}
header() { grep -i "^$1:" | head -1 | cut -d' ' -f2- | tr -d '\r'; }
client() { python3 "$here/http_client.py" "$@"; }

# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds, for at
# most SECONDS; fails if it never does.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}
# Until a slow download has its response head, however busy the machine.
started() { wait_until 20 test -e "$1"; }
