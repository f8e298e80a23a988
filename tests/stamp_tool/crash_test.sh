#!/usr/bin/env bash
# Kills affiliate-stamp at every file-changing system call of every edit, and
# makes each such call fail for good (EIO, ENOSPC), with strace's fault
# injection. After each run FILE (and OUT) must hold the old bytes or the
# new ones, or keep an undo record from which running the same command again
# gives the new ones; the library never reads another ID from FILE; exit 0
# only with exactly the result of a clean run, mode included.
#
# Usage: crash_test.sh TOOL WRITE_TEST_PE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$1
write_test_pe=$2
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
source "$here/../support/checks.sh"
source "$here/../support/signing.sh"
# LeakSanitizer cannot run under a tracer.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

changing_calls=(pwrite64 ftruncate fsync unlink unlinkat rename renameat renameat2 linkat fchmod copy_file_range)
space_calls=(pwrite64 ftruncate copy_file_range)

# The files the edits start from.
make_signers
"$write_test_pe" program.exe 30000
sign program.exe signed.exe
sign_timestamped program.exe timestamped.exe
printf 'setup body' >plain.exe
printf 'setup bodyLONGID-999aff' >plain-long.exe
printf 'setup bodyX1aff' >plain-short.exe
# Bytes before the stamp that end in a marker of their own.
printf 'setup bodyA1affB1aff' >plain-stacked.exe
printf 'our staffR-13aff' >plain-staff.exe
for kind in signed timestamped; do
  cp "$kind.exe" "$kind-stamped.exe" && "$tool" set "$kind-stamped.exe" SIGNED-1 2>/dev/null
done
chmod 0751 ./*.exe

# name | start file | command | where the result goes
scenarios=(
  "plain set|plain.exe|set FILE R-1|in place"
  "plain replace, shorter|plain-long.exe|set FILE X|in place"
  "plain replace, longer|plain-short.exe|set FILE LONGID-99|in place"
  "plain clear|plain-long.exe|clear FILE|in place"
  "plain replace over a stacked stamp|plain-stacked.exe|set FILE C|in place"
  "plain replace after 'staff'|plain-staff.exe|set FILE R-2|in place"
  "signed set|signed.exe|set FILE SIG-42|in place"
  "signed replace|signed-stamped.exe|set FILE S|in place"
  "signed clear|signed-stamped.exe|clear FILE|in place"
  "timestamped set|timestamped.exe|set FILE TS-1|in place"
  "timestamped clear|timestamped-stamped.exe|clear FILE|in place"
  "plain set to a new OUT|plain.exe|set FILE R-1 -o OUT|new out"
  "signed set over an OUT|signed.exe|set FILE SIG-42 -o OUT|old out"
  "timestamped clear over an OUT|timestamped-stamped.exe|clear FILE -o OUT|old out"
)

# Runs the scenario's command on fresh copies in run/, with strace's
# arguments before it.
prepare() {  # prepare START WHERE
  rm -rf run && mkdir run
  cp -p "$1" run/FILE
  if [[ $2 == "old out" ]]; then
    printf 'what OUT held' >run/OUT && chmod 0640 run/OUT
  fi
}
run_command() {  # run_command COMMAND [STRACE_ARGS...]
  local command=$1
  shift
  # shellcheck disable=SC2086
  (cd run && if (($# > 0)); then
    strace -qq -o /dev/null "$@" "$tool" $command
  else
    "$tool" $command
  fi) >out.txt 2>err.txt
}
id_hex() { "$tool" show --json "$1" 2>/dev/null | sed -n 's/.*"id_hex":"\([0-9a-f]*\)".*/\1/p;/"stamped":false/s/.*/none/p'; }
mode_of() { stat -c %a "$1"; }

leftovers() { (cd run && ls -A | grep -v -x -e FILE -e OUT -e 'FILE.affiliate-undo'); }

# Checks what a faulty run left, then runs the command again without faults.
# Sets `problem` when something is wrong.
judge() {  # judge STATUS COMMAND WHERE
  local status=$1 command=$2 where=$3
  problem=""
  local result=run/FILE
  [[ $where != "in place" ]] && result=run/OUT
  if ((status == 0)); then
    cmp -s "$result" expected/result || problem="exit 0 without the clean run's result"
    [[ $(mode_of "$result") == $(cat expected/mode) ]] || problem="exit 0 with mode $(mode_of "$result")"
    [[ $where != "in place" ]] && ! cmp -s run/FILE expected/original && problem="FILE changed"
    [[ -z $(leftovers) ]] || problem="left $(leftovers | tr '\n' ' ')"
    return
  fi
  if [[ $where == "in place" ]]; then
    local id
    id=$(id_hex run/FILE)
    [[ $id == "$(cat expected/old-id)" || $id == "$(cat expected/new-id)" || $id == none ]] ||
      problem="FILE reads as another ID ($id)"
    if [[ ! -e run/FILE.affiliate-undo ]] && ! cmp -s run/FILE expected/original &&
      ! cmp -s run/FILE expected/result; then
      problem="FILE is neither old nor new, and there is no undo record"
    fi
  else
    cmp -s run/FILE expected/original || problem="FILE changed"
    [[ -e run/FILE.affiliate-undo ]] && problem="an undo record beside FILE"
    if [[ -e run/OUT ]] && ! cmp -s run/OUT expected/result && ! cmp -s run/OUT expected/previous-out; then
      problem="OUT is neither its old nor its new self"
    fi
    # At most one clearly named copy, and only from a crash between the
    # name it gets and the rename over OUT.
    local extra
    extra=$(leftovers | grep -v '^OUT\.affiliate-stamp-........$')
    (($(leftovers | wc -l) <= 1)) && [[ -z $extra ]] || problem="left $(leftovers | tr '\n' ' ')"
  fi
  [[ -n $problem ]] && return
  # A file that holds the new bytes with nothing pending is done; the old
  # bytes, or a record, must lead to them when the command runs again.
  [[ ! -e run/FILE.affiliate-undo ]] && cmp -s "$result" expected/result && return
  run_command "$command"
  local again=$?
  if ((again != 0)); then
    problem="running the command again fails ($again): $(cat err.txt)"
  elif ! cmp -s "$result" expected/result; then
    problem="running the command again does not give the clean run's result"
  fi
}

runs=0
for scenario in "${scenarios[@]}"; do
  IFS='|' read -r name start command where <<<"$scenario"
  # The clean run, counted.
  prepare "$start" "$where"
  rm -rf expected && mkdir expected
  cp run/FILE expected/original
  [[ -e run/OUT ]] && cp run/OUT expected/previous-out
  id_hex expected/original >expected/old-id
  run_command "$command" -e trace="$(IFS=,; echo "${changing_calls[*]}")" -o ../calls.log
  result=run/FILE
  [[ $where != "in place" ]] && result=run/OUT
  cp "$result" expected/result
  mode_of "$result" >expected/mode
  id_hex expected/result >expected/new-id
  declare -A count=()
  for call in "${changing_calls[@]}"; do count[$call]=$(grep -c "^$call(" calls.log); done

  problems=()
  for call in "${changing_calls[@]}"; do
    for ((n = 1; n <= count[$call]; n++)); do
      faults=("kill:-e inject=$call:signal=SIGKILL:when=$n" "EIO:-e inject=$call:error=EIO:when=$n+")
      [[ " ${space_calls[*]} " == *" $call "* ]] &&
        faults+=("ENOSPC:-e inject=$call:error=ENOSPC:when=$n+")
      for fault in "${faults[@]}"; do
        label=${fault%%:*}
        prepare "$start" "$where"
        # shellcheck disable=SC2086
        run_command "$command" ${fault#*:}
        judge $? "$command" "$where"
        runs=$((runs + 1))
        [[ -n $problem ]] && problems+=("$label at $call #$n: $problem")
      done
    done
  done
  calls=$(for call in "${changing_calls[@]}"; do ((count[$call] > 0)) && printf '%s×%s ' "${count[$call]}" "$call"; done)
  if [[ -z $calls ]]; then
    fail "$name: no file-changing call seen; the test would prove nothing"
  elif ((${#problems[@]} == 0)); then
    pass "$name: every fault at $calls"
  else
    fail "$name (calls: $calls)"
    printf '    %s\n' "${problems[@]}" | head -10
  fi
done
echo "$runs faulty runs"

finish
