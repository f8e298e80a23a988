# Turns a Markdown page into the shell script that follows it: each ```sh
# block becomes its commands between "begin_block LINE" and "end_block",
# a block marked "<!-- not run: REASON -->" on the line before its fence
# becomes "not_run LINE REASON", a block after "<!-- file: PATH -->"
# becomes "expect_file LINE PATH" with the block as its input, and a
# ```text block after "<!-- output -->" becomes "expect_output LINE" with
# the block as its input. Other blocks are left out.
#
# With -v already_run=COMMAND, a first command block that is COMMAND alone
# (comments aside) becomes "already_run LINE": the test ran it beforehand.
# Any other first block is preceded by "start_mismatch LINE". An indented
# command block, which would be left out, becomes "indented_block LINE".
#
# A block marked "<!-- run in a release archive -->" runs only from an
# unpacked release (-v place=release), one marked "<!-- run in a checkout -->"
# only from a checkout; the others run in both. A file block is checked in
# a checkout only.
function quoted(text) {
  gsub(/'/, "'\\''", text)
  return "'" text "'"
}
function marked(line, kind,    value) {
  value = line
  if (index(value, "<!-- " kind ": ") != 1 || value !~ / -->$/) return ""
  value = substr(value, length("<!-- " kind ": ") + 1)
  return substr(value, 1, length(value) - 4)
}
function flush_first_block(    command) {
  command = first_block
  gsub(/[ \t]*#[^\n]*/, "", command)
  gsub(/^[ \t\n]+|[ \t\n]+$/, "", command)
  if (command == already_run) {
    printf "already_run %d\n", first_line
  } else {
    printf "start_mismatch %d\nbegin_block %d\n%s\nend_block\n", first_line, first_line, first_block
  }
}
BEGIN {
  delimiter = "END_OF_DOCUMENT_BLOCK"
  seen_run = 0
  in_release = place == "release"
  only["<!-- run in a release archive -->"] = "release"
  only["<!-- run in a checkout -->"] = "checkout"
  here = in_release ? "release" : "checkout"
}
inside && /^```[ \t]*$/ {
  inside = 0
  if (mode == "run") print "end_block"
  else if (mode == "first") { first_pending = 0; flush_first_block() }
  else if (mode == "input") print delimiter
  previous = $0
  next
}
inside {
  if (mode == "run" || mode == "input") print
  else if (mode == "first") first_block = first_block (first_block == "" ? "" : "\n") $0
  previous = $0
  next
}
!inside && /^[ \t]+```sh/ { printf "indented_block %d\n", NR }
/^```/ {
  inside = 1
  language = substr($0, 4)
  sub(/[ \t].*$/, "", language)
  if (language == "sh") last_ran = 0
  if (marked(previous, "file") != "") {
    if (in_release) mode = "skip"
    else {
      printf "expect_file %d %s <<'%s'\n", NR, quoted(marked(previous, "file")), delimiter
      mode = "input"
    }
  } else if (language == "sh" && marked(previous, "not run") != "") {
    printf "not_run %d %s\n", NR, quoted(marked(previous, "not run"))
    mode = "skip"
  } else if (language == "sh" && (previous in only) && only[previous] != here) {
    if (!in_release) printf "not_run %d %s\n", NR, quoted("it runs in a release archive")
    mode = "skip"
  } else if (language == "sh" && !seen_run && already_run != "") {
    seen_run = 1
    last_ran = 1
    first_line = NR
    first_block = ""
    mode = "first"
  } else if (language == "sh") {
    seen_run = 1
    last_ran = 1
    printf "begin_block %d\n", NR
    mode = "run"
  } else if (language == "text" && previous == "<!-- output -->" && last_ran) {
    printf "expect_output %d <<'%s'\n", NR, delimiter
    mode = "input"
  } else {
    mode = "skip"
  }
  previous = $0
  next
}
{ previous = $0 }
END {
  if (inside) printf "unclosed_block %d\n", NR
  if (already_run != "" && !seen_run) print "start_mismatch 0"
}
