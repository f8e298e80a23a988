#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, and
# only those that are missing: with everything there it prints nothing and
# changes nothing. Uses sudo when not run as root. AFFILIATE_SKIP_INSTALL=1
# skips it (the scripts that call it then use what is there).
#
# No pipeline here depends on a reader that may quit early: under pipefail,
# `cmd | grep -q` fails whenever grep's early exit kills cmd with SIGPIPE.
set -euo pipefail
[[ ${AFFILIATE_SKIP_INSTALL:-0} == 1 ]] && exit 0

packages=(
  cmake g++ make libgtest-dev libbenchmark-dev clang-format clang-tidy clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  osslsigncode openssl nsis strace
  chromium python3
  libboost-dev libssl-dev curl wget
  # The server's tests replace files under it as vendors do, stand behind
  # nginx as behind the example proxy, and play systemd's part against the
  # example units (systemd-analyze; no systemd runs).
  rsync nginx systemd
  # The edge module: WebAssembly with clang 14's own set. Installing another
  # libc++-N-dev-wasm32 removes this one, so the set is named in full.
  wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 lld
  # The Worker's tests (npm ci in edge/cloudflare brings Miniflare and workerd).
  nodejs
  dpkg-dev lintian lowdown man-db
  # The package under a real systemd, in a Debian container made from the
  # archive; hardening-check for the release's programs.
  systemd-container mmdebstrap devscripts
)

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
# Waits for another apt or dpkg run on the machine instead of failing.
apt_get() {
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@"
}

installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 1
  [[ $status == "install ok installed" ]]
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  # wine32 is an i386 package.
  foreign=$(dpkg --print-foreign-architectures)
  if [[ $'\n'$foreign$'\n' != *$'\ni386\n'* ]]; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}" >/dev/null
fi

# The signing tests sign with a local timestamp authority (-TSA-certs,
# -TSA-key), which Debian 12's own osslsigncode (2.5) lacks and its
# backports' has.
osslsigncode_help=$(osslsigncode --help 2>&1 || true)
if [[ $osslsigncode_help != *-TSA-certs* ]]; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "Installing osslsigncode from $codename-backports (this Debian's is too old)"
  if ! grep -rqs "$codename-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "deb http://deb.debian.org/debian $codename-backports main" |
      "${sudo_cmd[@]}" tee "/etc/apt/sources.list.d/$codename-backports.list" >/dev/null
  fi
  apt_get update -qq
  apt_get install -y -qq -t "$codename-backports" osslsigncode >/dev/null
fi
