#!/usr/bin/env bash
# Two runs at once on one file, and another program writing to the file
# while the tool works on it.
#
# Usage: concurrency_test.sh TOOL
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$1
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
source "$here/../support/checks.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

# 200 pairs of set on one file: each run either succeeds or fails at once
# with exit 3 (busy), and the file ends in exactly the stamp of one that
# succeeded, which is the only one when the other was turned away.
pairs_ok() {
  local problems=0 both=0 one=0
  printf 'setup body' >setup.exe
  for ((i = 0; i < 200; i++)); do
    "$tool" set setup.exe "A-$i" 2>a.err &
    local a=$!
    "$tool" set setup.exe "B-$i" 2>b.err &
    local b=$!
    wait $a; local sa=$?
    wait $b; local sb=$?
    local content
    content=$(cat setup.exe)
    local with_a="setup bodyA-$i$((2 + ${#i}))aff" with_b="setup bodyB-$i$((2 + ${#i}))aff"
    if ((sa == 0 && sb == 0)); then
      both=$((both + 1))
      [[ $content == "$with_a" || $content == "$with_b" ]] || { echo "pair $i: both ok, file '$content'"; problems=$((problems + 1)); }
    elif ((sa == 0 && sb == 3)); then
      one=$((one + 1))
      [[ $content == "$with_a" ]] || { echo "pair $i: A ok, B busy, file '$content'"; problems=$((problems + 1)); }
    elif ((sa == 3 && sb == 0)); then
      one=$((one + 1))
      [[ $content == "$with_b" ]] || { echo "pair $i: B ok, A busy, file '$content'"; problems=$((problems + 1)); }
    else
      echo "pair $i: exits $sa and $sb: $(cat a.err b.err)"
      problems=$((problems + 1))
    fi
    [[ -e setup.exe.affiliate-undo ]] && { echo "pair $i: an undo record is left"; problems=$((problems + 1)); }
    # Back to the unstamped file for the next pair, through the tool.
    "$tool" clear setup.exe 2>/dev/null
  done
  echo "both succeeded: $both pairs; one turned away: $one pairs"
  ((problems == 0 && one > 0))
}
expect "200 pairs of set on one file: one stamp, from a run that succeeded" pairs_ok
expect "the file is its old self after them" cmp setup.exe <(printf 'setup body')

# Another program appends while the tool waits in a system call (strace
# delays it): the tool notices, cuts nothing it did not write, and says so.
append_during() {  # append_during CALL WHEN READY_TEST EXPECTED_CONTENT EXPECTED_MESSAGE
  printf 'setup bodyOLD3aff' >setup.exe
  strace -qq -o /dev/null -e trace="$1" -e inject="$1:delay_enter=2000000:when=$2" \
    "$tool" set setup.exe NEW 2>err.txt &
  local tool_pid=$!
  # Until the tool waits in the delayed call, however busy the machine.
  for ((tries = 0; tries < 400; tries++)); do
    eval "$3" && break
    sleep 0.005
  done
  printf 'APPENDED' >>setup.exe
  wait $tool_pid
  local status=$?
  cat err.txt
  echo "exit $status; file: $(cat setup.exe)"
  ((status == 4)) && [[ $(cat setup.exe) == "$4" ]] && grep -q "another program.*$5" err.txt
}
# The first two fsyncs flush the undo record and then its name, which is
# there by the second; the fifth flushes the file's last step, after which
# it ends in the new stamp (the third and fourth flush the zeroed last byte
# and the new stamp but its last byte).
expect "an append before the first change is kept, and nothing is written" \
  append_during fsync 2 '[[ -e setup.exe.affiliate-undo ]]' 'setup bodyOLD3affAPPENDED' \
  'nothing was written; try again once no other program is writing to it$'
expect "an append after the edit is kept after the new stamp, and reported" \
  append_during fsync 5 '[[ $(cat setup.exe) == *NEW3aff ]]' \
  'setup bodyNEW3affAPPENDED' 'may not end with the new stamp; try again once no other program'
expect "no undo record is left" test ! -e setup.exe.affiliate-undo

finish
