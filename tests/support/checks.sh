# Sourced by the shell tests: one SUCCESS or ERROR line per check, with the
# failing command's output below it, and the closing count.
passes=0
failures=0
check_log=$(mktemp)

pass() {
  echo "SUCCESS: $1"
  passes=$((passes + 1))
}

fail() {
  echo "ERROR: $1"
  failures=$((failures + 1))
}

# expect NAME COMMAND...: COMMAND must succeed.
expect() {
  local name=$1
  shift
  if "$@" >"$check_log" 2>&1; then
    pass "$name"
  else
    fail "$name"
    sed 's/^/    /' "$check_log" | tail -20
  fi
}

finish() {
  rm -f "$check_log"
  echo "$passes passed, $failures failed"
  exit $((failures > 0))
}
