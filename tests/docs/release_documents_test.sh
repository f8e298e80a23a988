#!/usr/bin/env bash
# The documents as a release archive ships them point only to what the
# archive holds: each link to a file resolves inside the archive, and a
# path written in a document (`like/this`, starting with a folder of the
# archive or of the sources, or with build/) is there too, unless its
# paragraph says it is in the project's sources or a checkout, or where an
# installation puts it.
#
# Usage: release_documents_test.sh SOURCE_DIR ARCHIVE.tar.gz PAGE...   (exit 77: skipped)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$1
archive=$2
shift 2
source "$here/../support/checks.sh"
if [ ! -f "$archive" ]; then
  echo "SKIPPED: no release archive at $archive (the release test makes it)"
  exit 77
fi
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
tar -xzf "$archive" -C "$work"
root=$(echo "$work"/*/)
root=${root%/}
docs=$root/share/doc/affiliate

# The folders a path must start with to be taken for one of the project's.
tops=" build $(cd "$source_dir" && ls -d -- */ | tr -d / | tr '\n' ' ') "
tops+="$(cd "$root" && ls -d -- */ | tr -d / | tr '\n' ' ') "

# Where a path of the documents may lie in the archive.
in_archive() {  # in_archive PATH
  local place
  for place in "$root" "$docs" "$root/linux-x86_64" "$root/linux-x86_64/share/doc/affiliate"; do
    compgen -G "$place/${1%/}" >/dev/null && return 0
  done
  return 1
}

# Prints "LINE<TAB>KIND<TAB>TARGET<TAB>PARAGRAPH" for each link and each
# path-like code span outside fenced blocks.
mentions() {
  awk '
    function flush(    i, text) {
      text = ""
      for (i = 1; i <= lines; i++) text = text " " para[i]
      for (i = 1; i <= found; i++) printf "%d\t%s\t%s\t%s\n", where[i], kind[i], target[i], text
      lines = 0; found = 0
    }
    /^```/ { fenced = !fenced; next }
    fenced { next }
    /^[ \t]*$/ { flush(); next }
    {
      para[++lines] = $0
      line = $0
      while (match(line, /\]\([^)]+\)/)) {
        link = substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
        if (link ~ /^[a-z]+:/ || link ~ /^#/) continue
        sub(/#.*/, "", link)
        found++; where[found] = NR; kind[found] = "link"; target[found] = link
      }
      line = $0
      while (match(line, /`[^`]+`/)) {
        span = substr(line, RSTART + 1, RLENGTH - 2)
        line = substr(line, RSTART + RLENGTH)
        if (span ~ /^[A-Za-z0-9_.*-]+(\/[A-Za-z0-9_.*-]*)+$/ && span !~ /^[0-9.\/]+$/) {
          found++; where[found] = NR; kind[found] = "path"; target[found] = span
        }
      }
    }
    END { flush() }' "$1"
}

for page in "$@"; do
  if [ ! -f "$docs/$page" ]; then
    fail "the archive holds $page"
    continue
  fi
  while IFS=$'\t' read -r line kind target paragraph; do
    if [ "$kind" == link ]; then
      expect "$page:$line links to $target, which the archive holds" test -e "$docs/$target"
    elif [[ $tops != *" ${target%%/*} "* ]]; then
      continue
    elif ! in_archive "$target"; then
      expect "$page:$line names $target, not in the archive, where it says where it is" \
        grep -qiE 'checkout|sources|install|build tree' <<<"$paragraph"
    fi
  done < <(mentions "$docs/$page")
done
finish
