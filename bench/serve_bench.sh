#!/usr/bin/env bash
# affiliate-serve, stamping each download, against nginx with sendfile on,
# both serving the same pre-stamped copies, on one machine with the same
# clients, on free ports. Twice: both at their defaults (nginx
# `worker_processes auto`, the server's two threads more than its
# processors), then with equal worker counts. Each time, throughput and
# CPU seconds per GiB for a 100 MiB signed installer and a 1 MiB file at
# 16 and 64 connections: the median of ROUNDS rounds that take turns
# between the two programs, so that a slow moment of the machine hits
# both. Then, with equal workers, requests per second for HEAD and 4 KiB
# ranges, and resident memory with 1,000 slow downloads open.
#
# wrk is the client, but for HEAD, where it waits for a body that a HEAD
# response has not: there four ab processes (-k) share the connections.
# With SERVER_CPUS (a taskset list such as 0-3) both programs run on those
# cores and the clients on the others, as on a small server.
#
# Usage: serve_bench.sh AFFILIATE_SERVE AFFILIATE_STAMP WRITE_TEST_PE [SECONDS [ROUNDS [SERVER_CPUS]]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
serve=$(realpath "$1") stamp_tool=$(realpath "$2") write_pe=$(realpath "$3")
seconds=${4:-5} rounds=${5:-5} server_cpus=${6:-}
slow_downloads=1000
nginx_program=$(command -v nginx || echo /usr/sbin/nginx)
work=$(mktemp -d) && chmod 755 "$work" && cd "$work"
nginx_pid= serve_pid=
stop_servers() {
  local pid
  for pid in $nginx_pid $serve_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  nginx_pid= serve_pid=
}
trap 'stop_servers; rm -rf "$work"' EXIT
ulimit -n "$(ulimit -Hn)"
ticks=$(getconf CLK_TCK)

# The cores: the servers' (all, or SERVER_CPUS) and the clients' (the
# others, or all when the servers have all).
all_cpus=$(taskset -pc $$ | sed 's/.*: //')
cpu_count() { python3 -c "import sys
n = 0
for part in sys.argv[1].split(','):
    low, _, high = part.partition('-')
    n += int(high or low) - int(low) + 1
print(n)" "$1"; }
other_cpus() { python3 -c "import sys
def cpus(text):
    out = set()
    for part in text.split(','):
        low, _, high = part.partition('-')
        out.update(range(int(low), int(high or low) + 1))
    return out
print(','.join(map(str, sorted(cpus(sys.argv[1]) - cpus(sys.argv[2])))))" "$1" "$2"; }
if [[ -n $server_cpus ]]; then
  client_cpus=$(other_cpus "$all_cpus" "$server_cpus")
  [[ -n $client_cpus ]] || { echo "SERVER_CPUS leaves no core for the clients" >&2; exit 2; }
else
  server_cpus=$all_cpus client_cpus=$all_cpus
fi
server_cores=$(cpu_count "$server_cpus") client_cores=$(cpu_count "$client_cpus")
on_servers=(taskset -c "$server_cpus") on_clients=(taskset -c "$client_cpus")
# Sixteen wrk threads: with eight on 15 shared cores each was 97 to 100%
# busy, and the figures measured wrk, not the servers. wrk gives each thread
# CONNECTIONS / THREADS connections, rounded down, so the count divides every
# load's (16 with 11 threads opened 11). How busy it was counts the cores it
# could use.
wrk_threads=16
wrk_cores=$((client_cores < wrk_threads ? client_cores : wrk_threads))

echo "Preparing: a 100 MiB signed installer and a 1 MiB file ($rounds rounds of ${seconds}s)"
"$write_pe" big-unsigned.exe $((100 << 20))
source "$here/../tests/support/signing.sh"
make_signers
sign big-unsigned.exe big.exe >/dev/null
head -c $((1 << 20)) /dev/urandom >small.bin
mkdir www nginx
"$stamp_tool" set big.exe BENCH-1 -o www/big.exe 2>/dev/null
"$stamp_tool" set small.bin BENCH-1 -o www/small.bin 2>/dev/null
# Both programs send the same files, the stamped copies, from the same
# page-cache pages: where a file's pages lie sets how fast it is sent.
# The 1 MiB file as head writes it sits in 4 KiB pages, a copy made by cat
# in 64 KiB folios, and either program sent the copy about a fifth faster;
# and with two copies in 4 KiB pages each, dropped and read back alike,
# swapping only nginx's copy for the other moved nginx's figure by an
# eighth. The server stamps a stamped copy by replacing its stamp, in the
# same pieces and calls as stamping the original. The copies are written
# out, dropped from the cache and read back, as a server's files are held.
# A page that stays cached (one the system still holds a reference to)
# breaks up the folios read around it: said, if so.
python3 -c 'import ctypes, mmap, os, sys
libc = ctypes.CDLL(None)
def cached_pages(fd, size):
    view = mmap.mmap(fd, size, flags=mmap.MAP_PRIVATE, prot=mmap.PROT_READ | mmap.PROT_WRITE)
    flags = (ctypes.c_ubyte * ((size + mmap.PAGESIZE - 1) // mmap.PAGESIZE))()
    start = ctypes.addressof(ctypes.c_char.from_buffer(view))
    libc.mincore(ctypes.c_void_p(start), ctypes.c_size_t(size), flags)
    return sum(flag & 1 for flag in flags)
for name in sys.argv[1:]:
    fd = os.open(name, os.O_RDONLY)
    os.fsync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    left = cached_pages(fd, os.fstat(fd).st_size)
    if left:
        print(f"warning: {left} pages of {name} stayed in the page cache", file=sys.stderr)
    while os.read(fd, 1 << 20):
        pass
    os.close(fd)' www/big.exe www/small.bin
nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# start_servers NGINX_WORKERS SERVE_THREADS: "auto" and 0 are the defaults.
start_servers() {
  cat >nginx/nginx.conf <<CONF
worker_processes $1;
worker_rlimit_nofile 65536;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 16384; }
http {
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  access_log $work/nginx/access.log;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
  "${on_servers[@]}" "$nginx_program" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!
  cat >serve.conf <<CONF
listen = 127.0.0.1:0
threads = $2
max_connections_per_client = 100000
max_connections = 100000
[product big]
path = $work/www/big.exe
[product small]
path = $work/www/small.bin
CONF
  : >serve-access.log
  "${on_servers[@]}" "$serve" --config serve.conf 2>serve-access.log &
  serve_pid=$!
  local _
  for _ in $(seq 100); do grep -q '"event":"listening"' serve-access.log && break; sleep 0.1; done
  serve_port=$(grep -o '"event":"listening","address":"[^"]*' serve-access.log | grep -o '[0-9]*$')
  serve_threads=$(grep -o '"threads":[0-9]*' serve-access.log | cut -d: -f2)
  for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/small.bin" && break; sleep 0.1; done
  nginx_workers=$(pgrep -c -P "$nginx_pid")
  # Warm the page cache and each server's first paths.
  local server file
  for server in nginx serve; do
    for file in big.exe small.bin; do curl -sf -o /dev/null "$(url "$server" "$file")"; done
  done
}

# The processes that serve: nginx's master and workers, or the one server.
processes() {
  if [[ $1 == nginx ]]; then echo "$nginx_pid" $(pgrep -P "$nginx_pid"); else echo "$serve_pid"; fi
}
cpu_ticks() {
  local total=0 pid
  for pid in $(processes "$1"); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
rss_kib() {
  local total=0 pid
  for pid in $(processes "$1"); do
    total=$((total + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}
url() {
  if [[ $1 == nginx ]]; then echo "http://127.0.0.1:$nginx_port/$2"; else
    echo "http://127.0.0.1:$serve_port/download/${2%%.*}/BENCH-1"; fi
}
cat >bytes.lua <<'LUA'
done = function(summary, latency, requests)
  io.write(string.format("BYTES %d REQUESTS %d\n", summary.bytes, summary.requests))
end
LUA
cat >range.lua <<'LUA'
wrk.headers["Range"] = "bytes=4096-8191"
done = function(summary, latency, requests)
  io.write(string.format("BYTES %d REQUESTS %d\n", summary.bytes, summary.requests))
end
LUA

declare -A result
# wrk_run KEY SERVER FILE CONNECTIONS SCRIPT: bytes/s, requests/s and CPU
# s/GiB under KEY.SERVER, one more round's figures each.
wrk_run() {
  local key=$1 server=$2 file=$3 connections=$4 script=$5 before after out bytes requests
  local TIMEFORMAT='CLIENT %U %S'
  before=$(cpu_ticks "$server")
  out=$({ time "${on_clients[@]}" wrk -t"$wrk_threads" -c"$connections" -d"${seconds}s" \
    -s "$script" "$(url "$server" "$file")"; } 2>&1)
  after=$(cpu_ticks "$server")
  bytes=$(grep -o 'BYTES [0-9]*' <<<"$out" | cut -d' ' -f2)
  requests=$(grep -o 'REQUESTS [0-9]*' <<<"$out" | cut -d' ' -f2)
  if grep -q 'Non-2xx' <<<"$out"; then echo "$server $key: errors"; echo "$out"; exit 1; fi
  result[$key.$server.bps]+=" $(awk -v b="$bytes" -v s="$seconds" 'BEGIN {print b / s}')"
  result[$key.$server.rps]+=" $(awk -v r="$requests" -v s="$seconds" 'BEGIN {print r / s}')"
  # How busy the client's cores were: near 100%, wrk set the pace.
  result[$key.$server.client]+=" $(grep -o 'CLIENT .*' <<<"$out" | awk -v s="$seconds" \
    -v n="$wrk_cores" '{print 100 * ($2 + $3) / (s * n)}')"
  result[$key.$server.cpu]+=" $(awk -v t=$((after - before)) -v k="$ticks" -v b="$bytes" \
    'BEGIN {print (t / k) / (b / 1073741824)}')"
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
head_run() {
  local server=$1 i total=0 ab_pids=()
  for i in 1 2 3 4; do
    "${on_clients[@]}" ab -i -k -q -c 16 -t "$seconds" -n 100000000 "$(url "$server" big.exe)" \
      >"ab-$server-$i.log" 2>&1 &
    ab_pids+=($!)
  done
  wait "${ab_pids[@]}"
  for i in 1 2 3 4; do
    grep -q '^Failed requests: *0$' "ab-$server-$i.log" || { cat "ab-$server-$i.log"; exit 1; }
    total=$(awk -v t="$total" '/^Requests per second/ {print t + $4}' "ab-$server-$i.log")
  done
  result[head.$server.rps]=$total
}
memory_run() {
  local server=$1 idle held path port
  path=$(if [[ $server == nginx ]]; then echo '/big.exe?{n}'; else echo '/download/big/S{n}'; fi)
  port=$(if [[ $server == nginx ]]; then echo "$nginx_port"; else echo "$serve_port"; fi)
  idle=$(rss_kib "$server")
  python3 "$here/../tests/serve/http_client.py" "$port" slow "$slow_downloads" "$path" 4 >slow.log &
  local client=$!
  for _ in $(seq 100); do grep -q holding slow.log && break; sleep 0.1; done
  sleep 1
  held=$(rss_kib "$server")
  wait "$client"
  result[memory.$server.idle]=$idle
  result[memory.$server.per]=$(awk -v i="$idle" -v h="$held" -v n=$slow_downloads 'BEGIN {print (h - i) / n}')
}

declare -A file_names=([big]=big.exe [small]=small.bin)
loads=("big 16" "big 64" "small 16" "small 64")
# throughput_runs CONFIG: every load, round after round, the two in turn
# (and the other one first every other round).
throughput_runs() {
  local round load file connections server order
  for round in $(seq "$rounds"); do
    order=(nginx serve)
    ((round % 2 == 0)) && order=(serve nginx)
    for load in "${loads[@]}"; do
      read -r file connections <<<"$load"
      for server in "${order[@]}"; do
        wrk_run "$1.$file.$connections" "$server" "${file_names[$file]}" "$connections" bytes.lua
      done
    done
  done
}

gib() { awk -v v="$1" 'BEGIN {printf "%.2f GiB/s", v / 1073741824}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", b / a}'; }
row() { printf '%-38s %16s %16s %7s  %s\n' "$@"; }
# load_rows CONFIG FIELD LABEL FORMAT AIM [ratio]: FIELD's medians for
# each load, printed with FORMAT, and their ratio if asked for.
load_rows() {
  local load file connections name n s
  for load in "${loads[@]}"; do
    read -r file connections <<<"$load"
    name=$([[ $file == big ]] && echo "100 MiB" || echo "1 MiB")
    n=$(median "${result[$1.$file.$connections.nginx.$2]}")
    s=$(median "${result[$1.$file.$connections.serve.$2]}")
    # shellcheck disable=SC2059 # the format is the caller's
    row "  $3, $name, $connections" "$(printf "$4" "$n")" "$(printf "$4" "$s")" \
      "$([[ ${6:-} == ratio ]] && ratio "$n" "$s")" "$5"
  done
}
# report CONFIG TITLE
report() {
  local load file connections name n s
  echo
  echo "$2"
  row "" nginx affiliate-serve ratio aim
  for load in "${loads[@]}"; do
    read -r file connections <<<"$load"
    name=$([[ $file == big ]] && echo "100 MiB signed" || echo "1 MiB")
    n=$(median "${result[$1.$file.$connections.nginx.bps]}")
    s=$(median "${result[$1.$file.$connections.serve.bps]}")
    row "  $name, $connections connections" "$(gib "$n")" "$(gib "$s")" "$(ratio "$n" "$s")" ">= 1"
  done
  load_rows "$1" cpu "CPU s per GiB" %.3f "<= 1.2" ratio
  load_rows "$1" client "wrk's cores busy" %.0f%% "well under 100%"
}

start_servers auto 0
defaults="Defaults: nginx $nginx_workers workers, affiliate-serve $serve_threads threads"
throughput_runs defaults
stop_servers
start_servers "$server_cores" "$server_cores"
equal="Equal: $nginx_workers workers each"
throughput_runs equal
for server in nginx serve; do
  wrk_run range "$server" big.exe 64 range.lua
  head_run "$server"
  memory_run "$server"
done
curl -sf "$(url serve big.exe)" | cmp - www/big.exe
stop_servers

echo
echo "Cores: $server_cores for the servers ($server_cpus), $client_cores for the clients" \
  "($client_cpus; wrk with $wrk_threads threads); medians of $rounds rounds of ${seconds}s"
report defaults "$defaults"
report equal "$equal"
row "  HEAD requests/s (4 ab x 16 conns)" "$(printf %.0f "${result[head.nginx.rps]}")" \
  "$(printf %.0f "${result[head.serve.rps]}")" "$(ratio "${result[head.nginx.rps]}" "${result[head.serve.rps]}")" ">= 0.7"
row "  4 KiB range requests/s (64 conns)" "$(printf %.0f "$(median "${result[range.nginx.rps]}")")" \
  "$(printf %.0f "$(median "${result[range.serve.rps]}")")" \
  "$(ratio "$(median "${result[range.nginx.rps]}")" "$(median "${result[range.serve.rps]}")")" ">= 0.7"
row "  resident memory idle (KiB)" "${result[memory.nginx.idle]}" "${result[memory.serve.idle]}" "" ""
row "  KiB per slow download (1,000 open)" "$(printf %.1f "${result[memory.nginx.per]}")" \
  "$(printf %.1f "${result[memory.serve.per]}")" "" "a few KiB"
