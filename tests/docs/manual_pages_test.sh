#!/usr/bin/env bash
# The manual pages as man shows them: no warnings from groff, a NAME line
# that whatis understands, and every section of the document they take
# their text from, new ones included.
#
# Usage: manual_pages_test.sh SOURCE_DIR MANUAL_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
manual_dir=$2
source "$here/../support/checks.sh"
export LC_ALL=C.UTF-8 MANWIDTH=100

for page in affiliate-stamp.1 affiliate-serve.8 affiliate-report.1; do
  document=$(sed -n 's/^<!-- description: \(.*\) -->$/\1/p' "$source_dir/docs/man/$page.md")
  text=$(man --warnings -E UTF-8 -l "$manual_dir/$page" 2>"$manual_dir/$page.warnings")
  expect "$page renders without a warning" test ! -s "$manual_dir/$page.warnings"
  expect "$page has a NAME that whatis reads" bash -c \
    "lexgrog '$manual_dir/$page' | grep -q ': \"${page%.*} - '"
  expect "$page is the same compressed" bash -c "gzip -dc '$manual_dir/$page.gz' | cmp - '$manual_dir/$page'"
  while IFS= read -r heading; do
    upper=$(tr '[:lower:]' '[:upper:]' <<<"$heading")
    expect "$page has the section '$heading' of $document" grep -qxF "$upper" <<<"$text"
  done < <(sed -n 's/^## //p' "$source_dir/docs/man/$document")
  expect "$page links to no document by its file" bash -c "! grep -q '\.md)' '$manual_dir/$page'"
done
finish
