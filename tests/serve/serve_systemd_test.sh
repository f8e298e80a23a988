#!/usr/bin/env bash
# affiliate-serve under systemd's protocols, with this test in systemd's
# part (service_manager.py): the example units pass systemd-analyze verify
# and the service's exposure is 2.5 at most; the server takes the socket
# handed over on descriptor 3, says READY=1, RELOADING=1 and READY=1 with
# STATUS= on its notify socket, reloads through the unit's ExecReload=
# lines (a configuration --check refuses fails the reload before any
# signal), and restarts twice under load without losing a request. Then
# all of it again inside the unit's sandbox as far as it can be had
# without systemd: its own mount namespace with everything read-only, a
# private /tmp, /proc of its own processes only, the product folder at
# /srv/downloads, a user without privileges or capabilities; every system
# call the server makes there is one the unit's SystemCallFilter= allows,
# and every socket one of RestrictAddressFamilies=.
#
# Usage: serve_systemd_test.sh AFFILIATE_SERVE AFFILIATE_STAMP EXAMPLES_DIR   (exit 77: skipped)
set -uo pipefail
export LC_ALL=C
here=$(cd "$(dirname "$0")" && pwd)
serve=$(realpath "$1") stamp_tool=$2 examples=$3
for command in systemd-analyze strace unshare setpriv; do
  command -v "$command" >/dev/null || { echo "SKIPPED: no $command"; exit 77; }
done
work=$(mktemp -d) && chmod 755 "$work" && cd "$work" || exit 2
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT
source "$here/../support/checks.sh"

# The units, running the program under test; the server's is the template
# of the two instances that affiliate-serve.service takes turns with.
for unit in affiliate-serve.service affiliate-serve@.service; do
  sed "s#/usr/local/bin/affiliate-serve#$serve#g" "$examples/$unit" >"$unit"
done
cp "$examples/affiliate-serve.socket" .
cp affiliate-serve@.service affiliate-serve@1.service
expect "systemd-analyze verify accepts the services and their socket" \
  systemd-analyze verify --man=no ./affiliate-serve.socket ./affiliate-serve.service ./affiliate-serve@1.service
systemd-analyze security --offline=true ./affiliate-serve@1.service >security.txt 2>&1
exposure=$(grep -o 'exposure level for affiliate-serve@1.service: [0-9.]*' security.txt | grep -o '[0-9.]*$')
expect "the service's exposure is ${exposure:-unknown}, 2.5 at most" \
  awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.5) }'

mkdir srv && head -c $((3 << 20)) /dev/urandom >srv/setup.exe && chmod 644 srv/setup.exe
"$stamp_tool" set srv/setup.exe R-1 -o want 2>/dev/null
digest=$(sha256sum want | cut -d' ' -f1)
# check_run NAME OUT LOG: what service_manager.py printed for one run.
check_run() {
  local name=$1 out=$2 log=$3
  expect "$name: the socket handed over is served, and READY=1 says so" \
    grep -Eq '^started READY=1 STATUS=serving 1 product\(s\) on 127.0.0.1:[0-9]+$' "$out"
  expect "$name: ExecReload= reloads: RELOADING=1, then READY=1 with the outcome" \
    grep -Eq '^reload exit 0 RELOADING=1 READY=1 STATUS=reloaded at [0-9T:.Z-]+: serving 1 product' "$out"
  expect "$name: a configuration --check refuses fails the reload, and no signal is sent" \
    grep -qx 'reload-refused exit 2 no message' "$out"
  expect "$name: a reload that fails in the server says so in STATUS=" \
    grep -Eq '^reload-signal RELOADING=1 READY=1 STATUS=reload failed at .*product "gone": cannot open .*; still serving the previous configuration$' "$out"
  expect "$name: two restarts under load, each exit 0, STOPPING=1, then READY=1 from the next" \
    test "$(grep -Ec '^restart [12] exit 0 STOPPING=1 READY=1 ' "$out")" -eq 2
  read -r _ _ sent _ complete _ failed _ < <(grep '^load ' "$out")
  expect "$name: every request of the load answered in full across the restarts ($complete of $sent, $failed failed)" \
    test "${sent:-0}" -gt 20 -a "${complete:-0}" -eq "${sent:-1}" -a "${failed:-1}" -eq 0
  expect "$name: the last server stops cleanly" grep -qx 'stopped exit 0' "$out"
  expect "$name: the log says the sockets were handed over" \
    grep -q '"event":"listening","address":"127.0.0.1:[0-9]*","sockets":"handed over"' "$log"
  grep '^load ' "$out"
}
manage() {  # manage LOG OUT CONFIG [WRAPPER...]
  local log=$1 out=$2 config=$3
  shift 3
  SERVER_LOG=$log python3 "$here/service_manager.py" affiliate-serve@1.service "$config" \
    /download/setup/R-1 "$digest" "$@" -- "$serve" --config "$config" >"$out" 2>&1
  cat "$out"
}

printf 'listen = 127.0.0.1:1\nshutdown_grace = 20\n[product setup]\npath = srv/setup.exe\n' >plain.conf
manage plain.log plain.out plain.conf
check_run "handed a socket" plain.out plain.log

# The sandbox: what the unit's directives do to the server, short of
# systemd's seccomp filter, whose rules are checked against the calls
# strace sees instead (from the server's exec on; the sanitizers' leak
# check, which traces the process itself, is off for this run).
cat >sandbox.sh <<'SH'
#!/bin/sh
# sandbox.sh SRV COMMAND...: COMMAND in a sandbox like the unit's; the
# server itself (not --check, not kill) traced into $TRACE_TO.
srv=$1
shift
trace=
case "$1 $*" in
  *affiliate-serve*--check*) ;;
  *affiliate-serve*) trace="strace -D -f -ff -qq -o $TRACE_TO" ;;
esac
# A program under /tmp (a build tree there) stays where it is when the
# private /tmp covers the rest, as the unit's program in /usr/bin does.
case $1 in /tmp/*) keep=$(dirname "$1") ;; *) keep= ;; esac
exec $trace unshare --mount --propagation private sh -c '
  set -e
  srv=$0 keep=$1
  shift
  mount --bind "$srv" /srv/downloads 2>/dev/null || { mkdir -p /srv/downloads; mount --bind "$srv" /srv/downloads; }
  mount -o remount,bind,ro /srv/downloads
  mkdir -p /mnt
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /mnt
  if [ -n "$keep" ]; then mkdir -p "/mnt${keep#/tmp}"; mount --bind "$keep" "/mnt${keep#/tmp}"; fi
  mount --move /mnt /tmp
  mount -o remount,bind,ro /
  mount -t proc -o hidepid=invisible,subset=pid,nosuid,nodev,noexec proc /proc
  exec setpriv --reuid=65534 --regid=65534 --clear-groups --no-new-privs \
    --bounding-set=-all --inh-caps=-all "$@"' "$srv" "$keep" "$@"
SH
mkdir -p /srv/downloads 2>/dev/null
cp srv/setup.exe srv/setup-copy.exe
printf 'listen = 127.0.0.1:1\nshutdown_grace = 20\n[product setup]\npath = /srv/downloads/setup.exe\n' >srv/serve.conf
chmod 644 srv/serve.conf
ulimit -n "$(ulimit -Hn)"  # as LimitNOFILE= sets it, so no setrlimit is needed
mkdir trace
TRACE_TO=$work/trace/calls ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
  manage sandbox.log sandbox.out srv/serve.conf --wrap sh "$work/sandbox.sh" "$work/srv"
check_run "in the sandbox" sandbox.out sandbox.log

# The calls the server made, from its exec on, against the filter.
group() {  # the system calls of a filter group, nested groups expanded
  systemd-analyze syscall-filter "$1" | tail -n +2 | sed 's/^ *//; /^#/d; /^$/d' | while read -r name; do
    if [[ $name == @* ]]; then group "$name"; else echo "$name"; fi
  done
}
filter=$(grep '^SystemCallFilter=' affiliate-serve@1.service)
expect "the unit allows @system-service less @privileged and @resources" bash -c "
  grep -qx 'SystemCallFilter=@system-service' <<<'$filter' && grep -qx 'SystemCallFilter=~@privileged @resources' <<<'$filter'"
{ group @system-service | sort -u >allowed.txt; } 2>/dev/null
group @privileged >denied.txt
group @resources >>denied.txt
# One file a process or thread: a server's from its exec on, and its
# threads' (which exec nothing) whole; the sandbox's own commands not.
server_calls() {
  local file
  for file in trace/calls.*; do
    if grep -q "execve(\"$serve\"" "$file"; then
      sed -n "\\#execve(\"$serve\"#,\$p" "$file"
    elif ! grep -q 'execve(' "$file"; then
      cat "$file"
    fi
  done
}
server_calls >calls.txt
sed -E 's/^(<\.\.\. )?([a-z0-9_]+).*/\2/' calls.txt | grep -E '^[a-z0-9_]+$' | sort -u >used.txt
outside=$(comm -23 used.txt allowed.txt | tr '\n' ' ')
refused=$(sort -u denied.txt | comm -12 used.txt - | tr '\n' ' ')
expect "strace saw the server's calls ($(wc -l <used.txt) kinds, sendfile and inotify among them)" \
  bash -c "grep -qx sendfile used.txt && grep -qx inotify_add_watch used.txt && grep -Eqx 'accept4?' used.txt"
expect "every call the server made is one the unit's filter allows${outside:+ (not: $outside)}${refused:+ (refused: $refused)}" \
  test -z "$outside$refused"
families=$(grep -o 'socket(AF_[A-Z0-9]*' calls.txt | sort -u | cut -d'(' -f2 | tr '\n' ' ')
expect "its sockets are of the families the unit allows ($families)" \
  bash -c "! grep -Eqv '^(AF_INET|AF_INET6|AF_UNIX)$' <<<'$(tr ' ' '\n' <<<"$families" | sed '/^$/d')'"
expect "it maps no memory both writable and executable (MemoryDenyWriteExecute=)" \
  bash -c "! grep -E '(mmap|mprotect)\\(.*PROT_WRITE\\|PROT_EXEC' calls.txt"
finish
