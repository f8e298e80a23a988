#!/bin/sh
# Writes one manual page, NAME.N and NAME.N.gz (compressed as Debian's are),
# from its source under docs/man/:
#
#   manual-page.sh LOWDOWN SOURCE OUTPUT VERSION DATE
#
# The source holds the page's own sections (NAME, SYNOPSIS, SEE ALSO, ...)
# and a line "<!-- description: DOCUMENT.md -->" naming the document the
# rest comes from: its reference sections, the headings (at any level below
# the title) named as a manual page's sections (Description, Options, Exit
# status, Environment, Files, Examples, ...), each with what lies below it
# up to the next heading of its level. The page has them all in the usual
# order, whichever file holds each; where both hold one, the document's is
# taken. Links to documents become their text.
#
# A document without reference sections gives its whole text, as it stands,
# as DESCRIPTION and further sections (the older form of these pages).
set -eu
lowdown=$1 source=$2 output=$3 version=$4 date=$5
source_dir=$(dirname "$source")
name=$(basename "$output")
page=${name%.*}
section=${name##*.}
sections="NAME SYNOPSIS DESCRIPTION OPTIONS EXIT_STATUS ENVIRONMENT FILES EXAMPLES SEE_ALSO"

document=$(sed -n 's/^<!-- description: \(.*\) -->$/\1/p' "$source")
document=$source_dir/$document

# [text](other.md) and [text](other.md#part): the text alone.
without_links='
  function unlinked(line,    link, text) {
    while (match(line, /\[[^]]*\]\([^)]*\.md(#[^)]*)?\)/)) {
      link = substr(line, RSTART, RLENGTH)
      text = substr(link, 2, index(link, "](") - 2)
      line = substr(line, 1, RSTART - 1) text substr(line, RSTART + RLENGTH)
    }
    return line
  }'

as_sections() {  # as_sections DOCUMENT: the whole document, the older way
  awk "$without_links"'
    BEGIN { print "# DESCRIPTION" }
    /^```/ { code = !code; print; next }
    code { print; next }
    /^# / { next }
    /^## / { print "# " toupper(substr($0, 4)); next }
    /^###/ { print substr($0, 2); next }
    { print unlinked($0) }' "$1"
}

reference() {  # reference SOURCE DOCUMENT: the page from its sections
  awk -v order="$sections" "$without_links"'
    BEGIN {
      count = split(order, names, " ")
      for (i = 1; i <= count; i++) { key = names[i]; gsub(/_/, " ", key); wanted[key] = 1 }
    }
    FNR == 1 { file++; current = ""; code = 0 }
    /^```/ { code = !code }
    !code && /^#+ / {
      level = index($0, " ") - 1
      title = toupper(substr($0, level + 2))
      if (current != "" && level <= depth) current = ""
      if (current == "" && (title in wanted) && (file == 1 ? level == 1 : level >= 2)) {
        current = title
        depth = level
        if (file == 1) own[title] = ""; else body[title] = ""
        next
      }
      if (current != "") {
        # A heading below the section is a subsection of the page.
        $0 = substr("######", 1, level - depth + 1) substr($0, level + 1)
      }
    }
    current == "" { next }
    /^<!-- .* -->$/ { next }
    {
      text = (code || /^```/) ? $0 : unlinked($0)
      if (file == 1) own[current] = own[current] text "\n"
      else body[current] = body[current] text "\n"
    }
    END {
      for (i = 1; i <= count; i++) {
        key = names[i]
        gsub(/_/, " ", key)
        if (key in body) printf "# %s\n%s\n", key, body[key]
        else if (key in own) printf "# %s\n%s\n", key, own[key]
      }
    }' "$1" "$2"
}

has_reference() {
  awk -v order="$sections" '
    BEGIN {
      count = split(order, names, " ")
      for (i = 1; i <= count; i++) { key = names[i]; gsub(/_/, " ", key); wanted[key] = 1 }
    }
    /^```/ { code = !code }
    !code && /^##+ / && (toupper(substr($0, index($0, " ") + 1)) in wanted) { found = 1; exit }
    END { exit !found }' "$1"
}

mkdir -p "$(dirname "$output")"
if has_reference "$document"; then
  reference "$source" "$document" >"$output.md"
else
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      "<!-- description: "*" -->") as_sections "$document" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$source" >"$output.md"
fi

"$lowdown" -s -Tman --out-no-smarty -M "title=$page" -M "section=$section" -M "source=affiliate $version" \
  -M "date=$date" -o "$output" "$output.md"
gzip -9 -n -c "$output" >"$output.gz"
