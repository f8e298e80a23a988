#!/bin/sh
# Writes one manual page, NAME.N and NAME.N.gz (compressed as Debian's are),
# from its source under docs/man/:
#
#   manual-page.sh LOWDOWN SOURCE OUTPUT VERSION DATE
#
# The source holds the page's own sections (NAME, SYNOPSIS, FILES, ...) and
# a line "<!-- description: DOCUMENT.md -->" where that document's text
# goes, so that the manual page says what the document says: its opening
# paragraphs become DESCRIPTION and each of its "## " sections a section of
# the page, whatever sections it has. Links to documents become their text.
set -eu
lowdown=$1 source=$2 output=$3 version=$4 date=$5
source_dir=$(dirname "$source")
name=$(basename "$output")
page=${name%.*}
section=${name##*.}

as_sections() {  # as_sections DOCUMENT
  awk '
    BEGIN { print "# DESCRIPTION" }
    /^```/ { code = !code; print; next }
    code { print; next }
    /^# / { next }
    /^## / { print "# " toupper(substr($0, 4)); next }
    /^###/ { print substr($0, 2); next }
    {
      line = $0
      # [text](other.md) and [text](other.md#part): the text alone.
      while (match(line, /\[[^]]*\]\([^)]*\.md(#[^)]*)?\)/)) {
        link = substr(line, RSTART, RLENGTH)
        text = substr(link, 2, index(link, "](") - 2)
        line = substr(line, 1, RSTART - 1) text substr(line, RSTART + RLENGTH)
      }
      print line
    }' "$1"
}

mkdir -p "$(dirname "$output")"
while IFS= read -r line || [ -n "$line" ]; do
  case $line in
    "<!-- description: "*" -->")
      document=${line#"<!-- description: "}
      as_sections "$source_dir/${document%" -->"}"
      ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$source" >"$output.md"

"$lowdown" -s -Tman --out-no-smarty -M "title=$page" -M "section=$section" -M "source=affiliate $version" \
  -M "date=$date" -o "$output" "$output.md"
gzip -9 -n -c "$output" >"$output.gz"
