#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, and
# only those that are missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake g++ make libgtest-dev libbenchmark-dev clang-format clang-tidy clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  osslsigncode openssl nsis strace
  chromium python3
  libboost-dev libssl-dev curl wget
  # The edge module: WebAssembly with clang 14's own set. Installing another
  # libc++-N-dev-wasm32 removes this one, so the set is named in full.
  wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 lld
  # The Worker's tests (npm ci in edge/cloudflare brings Miniflare and workerd).
  nodejs
)

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  # wine32 is an i386 package.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
    "${missing[@]}" >/dev/null
fi

# The signing tests sign with a local timestamp authority (-TSA-certs,
# -TSA-key), which Debian 12's own osslsigncode (2.5) lacks and its
# backports' has.
if ! osslsigncode --help 2>&1 | grep -q -- -TSA-certs; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "Installing osslsigncode from $codename-backports (this Debian's is too old)"
  if ! grep -rqs "$codename-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "deb http://deb.debian.org/debian $codename-backports main" |
      "${sudo_cmd[@]}" tee "/etc/apt/sources.list.d/$codename-backports.list" >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
    -t "$codename-backports" osslsigncode >/dev/null
fi
