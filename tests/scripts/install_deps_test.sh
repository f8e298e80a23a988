#!/usr/bin/env bash
# scripts/install-deps.sh on a machine that has everything: every run, even
# many at once on a busy machine, prints nothing and changes nothing (apt-get,
# dpkg --add-architecture and sudo stand in PATH as recorders that fail).
# Run it after scripts/install-deps.sh itself, as scripts/test.sh does.
#
# Usage: install_deps_test.sh SOURCE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
source "$here/../support/checks.sh"

mkdir "$work/bin"
for command in apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$command" "$work" >"$work/bin/$command"
done
# dpkg answers questions as it is, but may not change anything.
printf '#!/bin/sh\ncase "$1" in --add-architecture) echo "dpkg $*" >>"%s/calls"; exit 1;; esac\nexec /usr/bin/dpkg "$@"\n' \
  "$work" >"$work/bin/dpkg"
chmod +x "$work/bin"/*

run() {  # run N: one run, its output in out-N
  PATH="$work/bin:$PATH" bash "$source_dir/scripts/install-deps.sh" >"$work/out-$1" 2>&1
  echo $? >"$work/status-$1"
}
for round in $(seq 5); do
  for i in $(seq 6); do run "$round-$i" & done
  wait
done

expect "every run succeeds" test "$(cat "$work"/status-* | sort -u)" == 0
expect "and prints nothing" bash -c "! grep -H . '$work'/out-*"
expect "and calls nothing that would change the machine" bash -c "! cat '$work/calls' 2>/dev/null | grep ."
expect "AFFILIATE_SKIP_INSTALL=1 skips it all" bash -c \
  "AFFILIATE_SKIP_INSTALL=1 PATH=/nonexistent /bin/bash '$source_dir/scripts/install-deps.sh'"
finish
