#!/usr/bin/env bash
# The manual pages as man shows them: no warnings from groff, a NAME line
# that whatis understands, the sections of a manual page and no others, in
# their order, and a SYNOPSIS that is what the program's --help says: every
# usage line of the program and of each of its commands, and nothing else
# but its --help and --version, which work as it says.
#
# Usage: manual_pages_test.sh MANUAL_DIR PROGRAM_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
manual_dir=$1
program_dir=$2
source "$here/../support/checks.sh"
export LC_ALL=C.UTF-8 MANWIDTH=200

order="NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS ENVIRONMENT FILES EXAMPLES SEE_ALSO"
required="NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS SEE_ALSO"

# The usage lines of PROGRAM ARGUMENT... --help, one a line. An indented
# line that does not start with the program's name goes on the line before
# it: the usage was wrapped.
usage_lines() {
  "$@" --help 2>&1 | awk -v program="$(basename "$1")" '
    function flush() { if (line != "") print line; line = "" }
    NR == 1 && sub(/^usage: +/, "") { line = $0; more = 1; next }
    more && /^ +[^ ]/ {
      sub(/^ +/, "")
      if (index($0, program " ") == 1 || $0 == program) flush()
      line = line == "" ? $0 : line " " $0
      next
    }
    { more = 0; flush() }
    END { flush() }'
}
# The commands PROGRAM --help lists under "commands:".
commands_of() {
  "$1" --help 2>&1 | awk '/^commands:$/ { on = 1; next } on && /^$/ { on = 0 } on { print $1 }' | sort -u
}

for page in affiliate-stamp.1 affiliate-serve.8 affiliate-report.1; do
  program=${page%.*}
  text=$(man --warnings -E UTF-8 -l "$manual_dir/$page" 2>"$manual_dir/$page.warnings")
  expect "$page renders without a warning" test ! -s "$manual_dir/$page.warnings"
  expect "$page has a NAME that whatis reads" bash -c \
    "lexgrog '$manual_dir/$page' | grep -q ': \"$program - '"
  expect "$page is the same compressed" bash -c "gzip -dc '$manual_dir/$page.gz' | cmp - '$manual_dir/$page'"
  expect "$page links to no document by its file" bash -c "! grep -q '\.md)' '$manual_dir/$page'"

  headings=$(grep -E '^[A-Z][A-Z ]*$' <<<"$text" | tr ' ' _ | tr '\n' ' ')
  expect "$page has only a manual page's sections, in their order ($headings)" bash -c "
    test -n '$headings' &&
    printf '%s\n' $headings | awk -v order='$order' '
      BEGIN { n = split(order, names, \" \"); for (i = 1; i <= n; i++) rank[names[i]] = i }
      !(\$1 in rank) || rank[\$1] <= last { exit 1 } { last = rank[\$1] }'"
  for heading in $required; do
    expect "$page has ${heading//_/ }" grep -qx "${heading//_/ }" <<<"$text"
  done

  if [ ! -x "$program_dir/$program" ]; then
    fail "$page: $program_dir/$program is not built"
    continue
  fi
  synopsis=$(awk '/^SYNOPSIS$/ { on = 1; next } on && /^[^ ]/ { exit } on && NF { sub(/^ +/, ""); gsub(/ +/, " "); print }' <<<"$text")
  usage=$(
    usage_lines "$program_dir/$program"
    for command in $(commands_of "$program_dir/$program"); do
      usage_lines "$program_dir/$program" "$command"
    done
  )
  # A program with commands says "PROGRAM COMMAND ..." itself: its commands' lines stand for it.
  usage=$(grep -v -x -F "$program COMMAND ..." <<<"$usage" | sed 's/ \+/ /g' | sort -u)
  while IFS= read -r line; do
    expect "$page's SYNOPSIS has '$line' from --help" grep -qxF "$line" <<<"$synopsis"
  done <<<"$usage"
  while IFS= read -r line; do
    case $line in
      *--help* | *--version*)
        # What the line promises works: with each command, where it says [COMMAND].
        for option in --help --version; do
          [[ $line == *"$option"* ]] || continue
          if [[ $line == *"[COMMAND]"* ]]; then
            for command in "" $(commands_of "$program_dir/$program"); do
              expect "$program $command $option works, as the SYNOPSIS says" \
                "$program_dir/$program" $command $option
            done
          else
            expect "$program $option works, as the SYNOPSIS says" "$program_dir/$program" $option
          fi
        done
        ;;
      *) expect "$page's SYNOPSIS line '$line' is a usage line of --help" grep -qxF "$line" <<<"$usage" ;;
    esac
  done <<<"$synopsis"
done
finish
