#!/usr/bin/env bash
# The release's Debian package on this machine, as a reseller installs it:
# lintian finds no error; apt-get installs it with its dependencies; both
# programs run from /usr/bin, with their manual pages; the server serves a
# stamped download under the installed configuration (its product folder
# mounted, in a mount namespace of its own, from a scratch folder); an
# upgrade keeps the administrator's configuration; and the package is
# removed again, whatever happens. Runs as root only, one at a time on the
# machine, and never replaces a package "affiliate" it did not install.
#
# Usage: debian_package_test.sh RELEASE_DIR   (exit 77: skipped)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
release_dir=$1
if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null || ! command -v lintian >/dev/null; then
  echo "SKIPPED: installing a package needs root, apt-get and lintian"
  exit 77
fi
deb=$(echo "$release_dir"/*_amd64.deb)
work=$(mktemp -d)
source "$here/../support/checks.sh"

# One run at a time on the machine; a mark says the installed package is ours.
exec 9>/run/lock/affiliate-debian-package-test.lock
flock -w 900 9 || { echo "ERROR: another package test holds the lock"; exit 1; }
mark=/run/lock/affiliate-debian-package-test.installed
installed() { [[ $(dpkg-query -W -f='${Status}' affiliate 2>/dev/null) == "install ok installed" ]]; }
if installed && [[ ! -e $mark ]]; then
  echo "SKIPPED: a package named affiliate that this test did not install is on this machine"
  exit 77
fi
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@" </dev/null
}
remove_package() {
  if dpkg-query -W affiliate >/dev/null 2>&1; then apt_get purge affiliate >"$work/purge.log" 2>&1; fi
  rm -f "$mark"
}
cleanup() {
  [[ -n ${server_pid:-} ]] && kill "$server_pid" 2>/dev/null
  remove_package
  rm -rf "$work"
}
trap cleanup EXIT
remove_package

lintian --pedantic --fail-on error,warning,pedantic "$deb" >"$work/lintian.log" 2>&1
lintian_status=$?
cat "$work/lintian.log"
expect "lintian finds nothing in the package, pedantic included" test $lintian_status -eq 0
dpkg-deb -f "$deb" Depends >"$work/depends"
expect "it depends on glibc 2.34 at most, on libgcc and on OpenSSL 3" bash -c "
  grep -q -E '(^|, )libc6 \\(>= 2\\.(2[0-9]|3[0-4])(\\.[0-9]+)?\\)' '$work/depends' &&
  grep -q 'libgcc-s1' '$work/depends' && grep -q 'libssl3' '$work/depends'"
expect "its configuration is a conffile" bash -c \
  "dpkg-deb --ctrl-tarfile '$deb' | tar -xO ./conffiles | grep -qx /etc/affiliate-serve/affiliate-serve.conf"

touch "$mark"
expect "apt-get installs it" apt_get install "$deb"
expect "affiliate-stamp runs from /usr/bin" bash -c "/usr/bin/affiliate-stamp --version | grep -qi 'shop.reseller-one.com'"
expect "affiliate-serve runs from /usr/bin" /usr/bin/affiliate-serve --version
expect "affiliate-report runs from /usr/bin, on Debian's simdjson, with no search path of its own" \
  bash -c "/usr/bin/affiliate-report --version && ! objdump -p /usr/bin/affiliate-report | grep -q RUNPATH &&
    man -w affiliate-report | grep -q '^/usr/share/man/man1/'"
expect "both have their manual pages" bash -c \
  "man -w affiliate-stamp | grep -q '^/usr/share/man/man1/' && man -w affiliate-serve | grep -q '^/usr/share/man/man8/'"
expect "the manual page has its document's reference sections" bash -c \
  "MANWIDTH=100 man affiliate-stamp 2>/dev/null | grep -q '^EXIT STATUS'"
expect "the systemd units run the package's program" bash -c \
  "grep -q '^ExecStart=/usr/bin/affiliate-serve ' /lib/systemd/system/affiliate-serve@.service &&
   systemd-analyze verify /lib/systemd/system/affiliate-serve.socket \
     /lib/systemd/system/affiliate-serve.service /lib/systemd/system/affiliate-serve@.service"
expect "the service is not enabled by the package" bash -c \
  "! ls /etc/systemd/system/*.wants/affiliate-serve.* 2>/dev/null"
expect "the documents are installed, the developers' are not" bash -c \
  "test -f /usr/share/doc/affiliate/serving.md && test ! -e /usr/share/doc/affiliate/development.md &&
   test -f /usr/share/doc/affiliate/copyright && grep -q '^commit: ' /usr/share/doc/affiliate/MANIFEST.txt"

# The installed configuration serves /srv/downloads/setup.exe: that folder
# comes from a scratch one, for the server alone.
mkdir -p "$work/srv/downloads"
printf 'MZ a setup program, stamped as it is sent' >"$work/srv/downloads/setup.exe"
/usr/bin/affiliate-stamp set "$work/srv/downloads/setup.exe" R-77 -o "$work/expected.exe" 2>/dev/null
unshare --mount --propagation private sh -c "mount --bind '$work/srv' /srv &&
  /usr/bin/affiliate-serve --config /etc/affiliate-serve/affiliate-serve.conf --check &&
  exec /usr/bin/affiliate-serve --config /etc/affiliate-serve/affiliate-serve.conf --listen 127.0.0.1:0" \
  >"$work/check.log" 2>"$work/server.log" &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(grep -o '"event":"listening","address":"127.0.0.1:[0-9]*' "$work/server.log" | grep -o '[0-9]*$')
  [[ -n $port ]] && break
  sleep 0.1
done
expect "the installed configuration checks out" grep -q "configuration valid" "$work/check.log"
expect "the server serves under it" curl -sf -o "$work/got.exe" "http://127.0.0.1:$port/download/setup/R-77"
expect "a download stamped as affiliate-stamp stamps it" cmp "$work/got.exe" "$work/expected.exe"
kill "$server_pid" 2>/dev/null
wait "$server_pid" 2>/dev/null
server_pid=

# The next version, as an upgrade brings it: the same package, renumbered.
echo "# listen changed by the administrator" >>/etc/affiliate-serve/affiliate-serve.conf
cp /etc/affiliate-serve/affiliate-serve.conf "$work/administered.conf"
dpkg-deb -R "$deb" "$work/next"
sed -i 's/^Version: .*/Version: 99.0.0/' "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/next.deb" >/dev/null
expect "an upgrade installs" apt_get install "$work/next.deb"
expect "and keeps the administrator's configuration" \
  cmp /etc/affiliate-serve/affiliate-serve.conf "$work/administered.conf"
expect "the upgraded version is installed" test "$(dpkg-query -W -f='${Version}' affiliate)" == 99.0.0

remove_package
expect "purging removes the programs and the configuration" \
  test ! -e /usr/bin/affiliate-stamp -a ! -e /usr/bin/affiliate-serve -a ! -e /usr/bin/affiliate-report \
    -a ! -e /etc/affiliate-serve
finish
