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

# example_site EXAMPLES_DIR SERVER_PORT: the example nginx site
# (nginx-tls.conf) as nginx/site.conf here, on free loopback ports
# (tls_port, plain_port), with a certificate of the test's, forwarding to
# the server on SERVER_PORT.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
example_site() {
  tls_port=$(free_port) plain_port=$(free_port)
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=downloads.example.com -keyout site.key -out site.pem 2>/dev/null
  mkdir -p nginx/logs
  sed -e "s#listen 443 ssl http2;#listen 127.0.0.1:$tls_port ssl http2;#" \
    -e "s#listen 80;#listen 127.0.0.1:$plain_port;#" \
    -e "s#server 127.0.0.1:8080;#server 127.0.0.1:$2;#" \
    -e "s#/etc/ssl/certs/downloads.example.com.pem#$PWD/site.pem#" \
    -e "s#/etc/ssl/private/downloads.example.com.key#$PWD/site.key#" \
    "$1/nginx-tls.conf" >nginx/site.conf
}
