#!/usr/bin/env bash
# The release's Debian package under a real systemd: a Debian 12 container
# (systemd-nspawn, systemd as PID 1, a network of its own with loopback
# alone) installs it; both units are enabled and started and serve a
# stamped download; a reload with a bad configuration fails and keeps the
# server, a good one applies; a restart and an upgrade to a newer build,
# each under a loop of requests, refuse none and hold none above a second,
# finish the download under way, leave the socket alone and run a new
# server; a connection kept alive across a restart is answered, then
# closed; drop-ins move the socket to another address and /metrics to a
# socket of its own; a purge after `systemctl enable` leaves no unit, link,
# configuration or process.
#
# The container's root is made once with mmdebstrap from Debian's archive
# and kept in CACHE_DIR (a tarball; delete it to make a new one).
#
# Usage: systemd_package_test.sh RELEASE_DIR CACHE_DIR   (exit 77: skipped)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
release_dir=$1 cache_dir=$2
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIPPED: booting a container needs root"
  exit 77
fi
for tool in systemd-nspawn mmdebstrap nsenter dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
deb=$(echo "$release_dir"/*_amd64.deb)
source "$here/../support/checks.sh"

# What the container needs beyond the package's own dependencies, which
# it cannot fetch: it has no network but its loopback.
packages=systemd,systemd-sysv,dbus,init-system-helpers,libssl3,curl,procps
root_tar=$cache_dir/debian-12-root-$(echo "$packages" | sha256sum | cut -c1-12).tar
mkdir -p "$cache_dir"
if [[ ! -s $root_tar ]]; then
  echo "Making the container's root (once): $root_tar"
  if ! mmdebstrap --quiet --variant=minbase --format=tar --include="$packages" bookworm "$root_tar.part" \
    http://deb.debian.org/debian >"$cache_dir/mmdebstrap.log" 2>&1; then
    cat "$cache_dir/mmdebstrap.log"
    echo "ERROR: mmdebstrap could not make the root"
    exit 1
  fi
  mv "$root_tar.part" "$root_tar"
fi

work=$(mktemp -d)
root=$work/root
container_pid=
cleanup() {
  if [[ -n $container_pid ]]; then
    kill -TERM "$container_pid" 2>/dev/null # nspawn asks the container's systemd to halt
    for _ in $(seq 100); do kill -0 "$container_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$container_pid" 2>/dev/null
  fi
  [[ -n ${KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$root" "$work/share"
tar -xf "$root_tar" -C "$root" || { echo "ERROR: cannot unpack $root_tar"; exit 1; }

# The package, and a newer build of it: the same files, renumbered.
cp "$deb" "$work/share/first.deb"
dpkg-deb -R "$deb" "$work/next"
version=$(dpkg-deb -f "$deb" Version)
sed -i "s/^Version: .*/Version: $version+next1/" "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/share/next.deb" >/dev/null
cp "$here/systemd_request_loop.sh" "$here/systemd_kept_alive.sh" "$work/share/"
mkdir -p "$root/srv/downloads"
head -c $((4 << 20)) /dev/urandom >"$root/srv/downloads/setup.exe"
chmod 644 "$root/srv/downloads/setup.exe"

systemd-nspawn --quiet --directory="$root" --boot --private-network --register=no --keep-unit \
  --machine="affiliate-test-$$" --bind-ro="$work/share:/share" >"$work/console.log" 2>&1 </dev/null &
container_pid=$!
leader=
for _ in $(seq 100); do
  leader=$(pgrep -P "$container_pid" -x systemd | head -n 1)
  [[ -n $leader ]] && break
  sleep 0.1
done
inside() { nsenter --target "$leader" --all -- "$@"; }
booted=
if [[ -n $leader ]]; then
  booted=$(inside timeout 60 systemctl is-system-running --wait 2>&1)
fi
expect "the container boots with systemd as PID 1 ($booted)" \
  bash -c "[[ '$booted' == running || '$booted' == degraded ]]"
[[ -n $booted ]] || { cat "$work/console.log"; finish; }
expect "its only network is loopback" bash -c \
  "test \"\$(nsenter --target $leader --net ip -o link show 2>/dev/null | grep -cv ' lo:')\" -eq 0 ||
   test \"\$(ls /proc/$leader/root/sys/class/net 2>/dev/null | grep -cvx lo)\" -eq 0"

expect "dpkg installs the package" inside dpkg -i /share/first.deb
expect "dpkg -s names the reseller host and item code" bash -c "
  nsenter --target $leader --all -- dpkg -s affiliate | grep -qi 'reseller host shop.reseller-one.com,' &&
  nsenter --target $leader --all -- dpkg -s affiliate | grep -q 'item code 12345-1'"
expect "the packaged units do not say to install them in /etc/systemd/system" bash -c \
  "! grep -l '/etc/systemd/system' $root/lib/systemd/system/affiliate-serve*"
expect "systemctl enables and starts the socket and the service" \
  inside systemctl enable --now affiliate-serve.socket affiliate-serve.service
url=http://127.0.0.1:8080/download/setup/R-77
inside affiliate-stamp set /srv/downloads/setup.exe R-77 -o /root/expected.exe 2>/dev/null
expect "the server serves the stamped download on the socket's address" bash -c "
  nsenter --target $leader --all -- curl -sf -o /root/got.exe $url &&
  cmp $root/root/got.exe $root/root/expected.exe"
expect "the service reports the server ready" bash -c "
  nsenter --target $leader --all -- systemctl show -p StatusText affiliate-serve@1.service |
  grep -q 'serving 1 product(s) on 127.0.0.1:8080'"

# Reloads: a configuration --check refuses fails the reload and changes
# nothing; a good one is applied, with requests going on all along.
conf=$root/etc/affiliate-serve/affiliate-serve.conf
cp "$conf" "$work/good.conf"
echo "max_connections = lots" >>"$conf"
expect "a reload with a bad configuration fails" bash -c \
  "! nsenter --target $leader --all -- systemctl reload affiliate-serve"
expect "and the server goes on" inside curl -sf -o /dev/null "$url"
sed 's/^cache_control = .*/cache_control = public, max-age=60/' "$work/good.conf" >"$conf"
loop() {  # loop NAME COMMAND...: requests while COMMAND runs, inside
  local name=$1
  shift
  inside bash /share/systemd_request_loop.sh "$url" "$@" >"$work/$name.loop" 2>&1
  local status=$?
  cat "$work/$name.loop"
  return $status
}
expect "a good reload applies, and no request was refused or slow" loop reload systemctl reload affiliate-serve
tail -n 1 "$work/reload.loop"
expect "the reloaded configuration is served" bash -c "
  nsenter --target $leader --all -- curl -sf -D - -o /dev/null $url | grep -qi '^cache-control: public, max-age=60'"

socket_since() { inside systemctl show -p ActiveEnterTimestampMonotonic --value affiliate-serve.socket; }
server_pid() { inside systemctl show -p MainPID --value affiliate-serve@1.service; }
socket_before=$(socket_since)
pid_before=$(server_pid)
expect "a restart under requests: none refused, none above a second, the download under way complete" \
  loop restart systemctl restart affiliate-serve
tail -n 1 "$work/restart.loop"
expect "the restart ran a new server ($pid_before, then $(server_pid))" test "$(server_pid)" != "$pid_before"
expect "a connection kept alive across a restart is answered with Connection: close, then closed" \
  bash -c "nsenter --target $leader --all -- bash /share/systemd_kept_alive.sh 127.0.0.1 8080 | tee $work/kept-alive.log"
cat "$work/kept-alive.log"

pid_before=$(server_pid)
expect "an upgrade under requests: none refused, none above a second, the download under way complete" \
  loop upgrade dpkg -i /share/next.deb
tail -n 1 "$work/upgrade.loop"
expect "the upgrade is installed" bash -c "
  test \"\$(nsenter --target $leader --all -- dpkg-query -W -f='\${Version}' affiliate)\" == '$version+next1'"
expect "the upgrade ran a new server ($pid_before, then $(server_pid))" test "$(server_pid)" != "$pid_before"
expect "neither the restart nor the upgrade touched the socket" test "$(socket_since)" == "$socket_before"
expect "one server is left running" bash -c "
  nsenter --target $leader --all -- systemctl is-active affiliate-serve@1.service &&
  for _ in \$(seq 100); do
    ! nsenter --target $leader --all -- systemctl --quiet is-active affiliate-serve@2.service && exit 0
    sleep 0.1
  done; exit 1"

# The addresses, as serving.md has the administrator change them: drop-ins
# (what `systemctl edit` writes) for another public address, and a socket
# of their own for /metrics.
mkdir -p "$root/etc/systemd/system/affiliate-serve.socket.d" \
  "$root/etc/systemd/system/affiliate-serve@.service.d"
printf '[Socket]\nListenStream=\nListenStream=127.0.0.1:8081\n' \
  >"$root/etc/systemd/system/affiliate-serve.socket.d/override.conf"
printf '[Socket]\nListenStream=127.0.0.1:9100\nFileDescriptorName=metrics\nService=affiliate-serve@1.service\n' \
  >"$root/etc/systemd/system/affiliate-serve-metrics.socket"
printf '[Service]\nSockets=affiliate-serve-metrics.socket\n' \
  >"$root/etc/systemd/system/affiliate-serve@.service.d/override.conf"
status() {  # status URL: the HTTP status curl gets, inside (000: no answer)
  inside curl -s -o /dev/null -w '%{http_code}' "$1"
}
expect "the socket moves to the drop-in's address, and /metrics to a socket of its own" bash -c "
  nsenter --target $leader --all -- systemctl daemon-reload &&
  nsenter --target $leader --all -- systemctl restart affiliate-serve.socket affiliate-serve"
moved="new address $(status http://127.0.0.1:8081/download/setup/R-77), old $(status "$url")"
moved+=", /metrics $(status http://127.0.0.1:9100/metrics) on its own, $(status http://127.0.0.1:8081/metrics) on the public one"
expect "served there ($moved)" test "$moved" == \
  "new address 200, old 000, /metrics 200 on its own, 404 on the public one"
inside systemctl stop affiliate-serve-metrics.socket
rm -r "$root/etc/systemd/system/affiliate-serve.socket.d" "$root/etc/systemd/system/affiliate-serve@.service.d" \
  "$root/etc/systemd/system/affiliate-serve-metrics.socket"
inside systemctl daemon-reload

expect "dpkg purges the package" inside dpkg -P affiliate
left=$(cd "$root" && find etc/systemd lib/systemd/system var/lib/systemd/deb-systemd-helper-enabled \
  var/lib/systemd/deb-systemd-helper-masked etc/affiliate-serve usr/bin -name '*affiliate*' 2>/dev/null)
expect "nothing of it is left: no unit, link, state or configuration${left:+ (left: $left)}" test -z "$left"
expect "no server runs, and systemd knows no unit of it" bash -c "
  ! nsenter --target $leader --all -- pgrep -x affiliate-serve &&
  test -z \"\$(nsenter --target $leader --all -- systemctl list-units --all --plain --no-legend 'affiliate-serve*')\""
finish
