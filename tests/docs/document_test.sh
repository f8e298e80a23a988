#!/usr/bin/env bash
# Follows a document as its reader does: every ```sh block of the page, in
# order and in one shell, from the root of a fresh copy of the sources (the
# working tree as it is, committed or not, without build output, as a
# repository of its own). A block marked "<!-- not run: REASON -->" on the
# line before its fence is skipped with its reason. A block after
# "<!-- file: PATH -->" must be PATH as it is, and a ```text block after
# "<!-- output -->" the last lines the command block before it printed.
#
#   document_test.sh SOURCE_DIR PAGE WORK_DIR
#       runs PAGE in a fresh copy under WORK_DIR
#   document_test.sh SOURCE_DIR PAGE WORK_DIR --after DEMO_CHECKOUT
#       runs PAGE, whose first block is scripts/demo.sh, in the copy where
#       "--prepare" ran the demo, skipping that first block
#   document_test.sh SOURCE_DIR --prepare DEMO_CHECKOUT
#       makes that copy and runs scripts/demo.sh in it
#   document_test.sh SOURCE_DIR PAGE WORK_DIR --release ARCHIVE.tar.gz
#       runs the page's blocks marked "<!-- run in a release archive -->",
#       as the archive ships the page, from the root of the unpacked archive
#
# The commands run with HOME in WORK_DIR and AFFILIATE_SKIP_INSTALL=1: a
# test installs nothing. Exit 77: skipped (no git to make the copy with, or
# no archive).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
demo_command=scripts/demo.sh

if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "SKIPPED: $source_dir is not a git working tree, which the fresh copy is made from"
  exit 77
fi

source "$here/../support/fresh_copy.sh"
copy_sources() { fresh_copy "$source_dir" "$1"; }

# What the page's commands run in: their own HOME, no installing.
export AFFILIATE_SKIP_INSTALL=1
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

if [ "$2" == --prepare ]; then
  checkout=$3
  copy_sources "$checkout" || exit 1
  mkdir -p "$checkout.home"
  echo "== $demo_command, in a fresh copy of the sources"
  (cd "$checkout" && HOME=$checkout.home $demo_command </dev/null 2>&1)
  exit
fi

page=$2
work=$3
checkout=$work/checkout
already_run=
place=checkout
page_file=$checkout/$page
if [ "${4:-}" == --after ]; then
  checkout=$5
  page_file=$checkout/$page
  already_run=$demo_command
  test -d "$checkout" || { echo "ERROR: no checkout where $demo_command ran: $checkout"; exit 1; }
elif [ "${4:-}" == --release ]; then
  if [ ! -f "$5" ]; then
    echo "SKIPPED: no release archive at $5 (the release test makes it)"
    exit 77
  fi
  place=release
  rm -rf "$work/release" && mkdir -p "$work/release" && tar -xzf "$5" -C "$work/release" || exit 1
  checkout=$(echo "$work"/release/*/)
  checkout=${checkout%/}
  page_file=$checkout/share/doc/affiliate/$(basename "$page")
else
  copy_sources "$checkout" || exit 1
fi
if [ ! -f "$page_file" ]; then
  echo "ERROR: there is no $page_file"
  exit 1
fi
logs=$work/logs
rm -rf "$logs" "${work:?}/home" && mkdir -p "$logs" "$work/home"
awk -v already_run="$already_run" -v place="$place" -f "$here/document_blocks.awk" "$page_file" >"$work/page.body.sh"

# The helpers the page's script calls, with names no page uses.
cat >"$work/page.sh" <<'PRELUDE'
set -euo pipefail
exec 3>&1 4>&2 </dev/null
document_failures=0 document_run=0 document_skipped=0 document_log= document_last=
document_fail() {
  echo "ERROR: $document_page:$1" >&3
  document_failures=$((document_failures + 1))
}
begin_block() {
  document_line=$1 document_log=$document_logs/$1.log
  echo "== $document_page:$1" >&3
  exec >"$document_log" 2>&1
}
end_block() {
  exec >&3 2>&4
  cat "$document_log"
  document_last=$document_log document_log=
  document_run=$((document_run + 1))
}
not_run() {
  echo "-- $document_page:$1 not run: $2"
  document_skipped=$((document_skipped + 1))
}
already_run() {
  echo "-- $document_page:$1 ran before the page: $DOCUMENT_ALREADY_RUN"
}
start_mismatch() {
  document_fail "$1: the page's first command block is not '$DOCUMENT_ALREADY_RUN', which it is run after"
}
indented_block() {
  document_fail "$1: a command block is indented; only blocks at the start of the line are run"
}
unclosed_block() {
  document_fail "$1: a block is not closed"
}
expect_file() {
  if ! diff -u - "$document_root/$2" >"$document_logs/diff" 2>&1; then
    document_fail "$1: the block is not $2 as it is"
    cat "$document_logs/diff"
  fi
}
expect_output() {
  local expected=$document_logs/expected
  cat >"$expected"
  if [ -z "$document_last" ] ||
    ! diff -u "$expected" <(tail -n "$(wc -l <"$expected")" "$document_last") >"$document_logs/diff" 2>&1; then
    document_fail "$1: the output shown is not what the commands before it printed"
    cat "$document_logs/diff"
  fi
}
document_end() {
  local status=$?
  exec >&3 2>&4
  if [ -n "$document_log" ]; then
    cat "$document_log"
    echo "ERROR: $document_page:$document_line: the block ended with exit status $status"
    exit 1
  fi
  echo "$document_run blocks run, $document_skipped not run, $document_failures checks failed"
  exit $((status != 0 || document_failures != 0))
}
trap document_end EXIT
PRELUDE
cat "$work/page.body.sh" >>"$work/page.sh"

(cd "$checkout" &&
  HOME=$work/home document_root=$checkout document_page=$page document_logs=$logs DOCUMENT_ALREADY_RUN=$already_run \
    bash "$work/page.sh")
status=$?
# A page that passed leaves no build trees behind; one that failed, all.
if [ $status -eq 0 ] && [ -z "$already_run" ]; then
  rm -rf "${work:?}/checkout" "${work:?}/release" "${work:?}/home"
fi
exit $status
