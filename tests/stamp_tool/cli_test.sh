#!/usr/bin/env bash
# The affiliate-stamp command line: exit codes, messages, -o, refusals that
# leave FILE as it was. Usage: cli_test.sh [WRAPPER] TOOL (for the Windows
# build, the Wine wrapper and affiliate-stamp.exe)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=("$@")
# File names in any script: Wine takes the command line from a UTF-8 locale.
export LC_ALL=C.UTF-8
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
source "$here/../support/checks.sh"

check() {  # check NAME EXPECTED_STATUS COMMAND... ; output in out.txt, err.txt
  local name=$1 expected=$2
  shift 2
  "$@" >out.raw 2>err.raw
  local status=$?
  # The Windows build ends its lines in CR LF, as Windows programs do.
  tr -d '\r' <out.raw >out.txt && tr -d '\r' <err.raw >err.txt && rm -f out.raw err.raw
  if [[ $status -ne $expected ]]; then
    fail "$name: exit $status, expected $expected; stderr: $(cat err.txt)"
  else
    pass "$name"
  fi
}
stamp() { "${tool[@]}" "$@"; }

printf 'setup program body' >setup.exe
cp setup.exe original.exe

check "help" 0 stamp --help
for usage in "set FILE ID" "set FILE --id-hex HEX" "show FILE" "clear FILE" "index FILE -o INDEX"; do
  expect "help lists 'affiliate-stamp $usage'" grep -q "affiliate-stamp $usage" out.txt
done
check "--version" 0 stamp --version
expect "version names the build settings" grep -qE '^affiliate-stamp [0-9]+\.[0-9]+\.[0-9]+ \(reseller host .+, item code [0-9]+-[0-9]+\)$' out.txt
cp out.txt version.txt
for command in set show clear index; do
  check "$command --help" 0 stamp "$command" --help
  check "$command --version" 0 stamp "$command" --version
  expect "$command --version prints the version" cmp -s out.txt version.txt
done
rm -f version.txt

check "set" 0 stamp set setup.exe ABC
expect "set appends the stamp" cmp -s setup.exe <(printf 'setup program bodyABC3aff')
expect "set says what it did" grep -q 'stamped with "ABC"' err.txt
check "set again" 0 stamp set setup.exe XY
expect "set replaces, never stacks" cmp -s setup.exe <(printf 'setup program bodyXY2aff')
expect "set says what it replaced" grep -q 'replaced the stamp "ABC" with "XY"' err.txt

check "show" 0 stamp show setup.exe
expect "show prints the ID and the URL" \
  grep -qx 'order url: https://.*/softsell/nph-softsell.cgi?item=.*&affiliate=XY' out.txt
check "show --json" 0 stamp show --json setup.exe
expect "json carries the ID exactly" grep -q '"stamped":true,"signed":false,"id":"XY","id_hex":"5859"' out.txt

check "set with an ID to encode" 0 stamp set setup.exe "a b'&%"
check "show encodes it as the page does" 0 stamp show setup.exe
expect "encoded URL" grep -q 'affiliate=a%20b%27%26%25$' out.txt

check "set -o" 0 stamp set original.exe OUT1 -o out.exe
expect "-o leaves FILE alone" cmp -s original.exe <(printf 'setup program body')
expect "-o writes OUT" cmp -s out.exe <(printf 'setup program bodyOUT14aff')
check "clear -o" 0 stamp clear out.exe -o cleared.exe
expect "clear gives the original back" cmp -s cleared.exe original.exe

printf 'what OUT held' >kept.exe
check "clear -o without a stamp in FILE" 1 stamp clear original.exe -o kept.exe
expect "leaves OUT alone" cmp -s kept.exe <(printf 'what OUT held')
rm -f kept.exe

check "clear" 0 stamp clear setup.exe
expect "clear in place" cmp -s setup.exe original.exe
check "-q" 0 stamp set -q setup.exe ABC
expect "-q stamps" cmp -s setup.exe <(printf 'setup program bodyABC3aff')
expect "-q says nothing" test ! -s err.txt
check "clear -q" 0 stamp clear setup.exe --quiet
expect "clear -q clears and says nothing" test ! -s err.txt -a "$(cat setup.exe)" = "$(cat original.exe)"
check "clear without stamp" 1 stamp clear setup.exe
expect "clear says there is none" grep -q "no stamp" err.txt
check "show without stamp" 1 stamp show setup.exe
check "show --json without stamp" 1 stamp show --json setup.exe
expect "json says unstamped" grep -q '"stamped":false' out.txt

check "ID that starts with a dash" 0 stamp set setup.exe -- -d
expect "dash ID stamped" cmp -s setup.exe <(printf 'setup program body-d2aff')
stamp clear setup.exe 2>/dev/null

cp setup.exe before.exe
check "ID of 10 bytes" 2 stamp set setup.exe 1234567890
expect "names the problem" grep -q "10 bytes long" err.txt
check "ID with a carriage return" 2 stamp set setup.exe $'a\rb'
check "ID with 0x1A" 2 stamp set setup.exe $'a\x1Ab'
expect "bad IDs leave FILE unchanged" cmp -s setup.exe before.exe
check "a directory as FILE" 2 stamp set . AB
expect "says it is no regular file" grep -q "not a regular file" err.txt
check "missing file" 2 stamp set missing.exe AB
expect "names the file" grep -q "missing.exe" err.txt
# The system's words, not a bare number (on Windows, with the number too).
expect "says why in words" grep -qE 'cannot open missing.exe: [A-Z][a-z]+ [a-z]+' err.txt
check "missing ID" 2 stamp set setup.exe
check "unknown command" 2 stamp frob setup.exe
check "unknown option" 2 stamp show --xml setup.exe
check "-o without a name" 2 stamp set setup.exe AB -o
check "no command" 2 stamp
expect "usage errors leave FILE unchanged" cmp -s setup.exe before.exe

# Each refusal names what is wrong and what to do.
check "-o into a missing directory" 2 stamp set setup.exe AB -o missing-dir/setup.exe
expect "names the directory" grep -q 'no directory missing-dir to write missing-dir/setup.exe in; create it' err.txt
expect "and writes nothing" test ! -e missing-dir
check "index -o into a missing directory" 2 stamp index setup.exe -o missing-dir/setup.index
expect "names the directory too" grep -q 'no directory missing-dir' err.txt
printf 'setup bodyA1affB1aff' >twice.exe
check "clear on a file stamped twice" 0 stamp clear -q twice.exe
expect "says it still ends with a stamp, even with -q" \
  grep -q 'removed the stamp "B", but it still ends with a stamp, "A" .*clear it again' err.txt
: >empty.exe
for command in "set empty.exe AB" "set empty.exe AB -o out-empty.exe" "clear empty.exe" "index empty.exe -o empty.index"; do
  # shellcheck disable=SC2086 # the words of the command
  check "an empty file is refused: $command" 2 stamp $command
  expect "with what to do: $command" grep -q 'empty (0 bytes).*put the complete file in its place' err.txt
done
expect "and stays empty, with nothing written beside it" test ! -s empty.exe -a ! -e out-empty.exe -a ! -e empty.index
check "show of an empty file" 1 stamp show empty.exe
expect "says it is empty" grep -q 'no stamp (it is empty: 0 bytes)' err.txt
rm -f twice.exe empty.exe

# Nothing but regular files: a FIFO must not block the tool, a device is no
# setup file, and a symbolic link at OUT is not replaced by a file.
if ((${#tool[@]} == 1)); then
  mkfifo fifo
  check "show of a FIFO returns at once" 2 timeout 10 "${tool[@]}" show fifo
  check "set of a FIFO to OUT too" 2 timeout 10 "${tool[@]}" set fifo AB -o out-fifo.exe
  check "set of a device to OUT is refused" 2 "${tool[@]}" set /dev/zero AB -o out-zero.exe
  expect "and writes no OUT" test ! -e out-fifo.exe -a ! -e out-zero.exe
  ln -s before.exe link.exe
  check "-o onto a symbolic link is refused" 2 stamp set setup.exe AB -o link.exe
  expect "the link stays a link" test -L link.exe
  # Its size says 0: what a copy of it would hold is not what was read.
  check "a pseudo-file whose size is not its length is refused" 2 stamp set /proc/version AB -o out-proc.exe
  expect "and no OUT is written" test ! -e out-proc.exe
  ln -s elsewhere setup.exe.affiliate-undo
  check "a symbolic link where the undo record belongs is refused" 2 stamp set setup.exe AB
  expect "and kept, with FILE" test -L setup.exe.affiliate-undo -a "$(cat setup.exe)" = "$(cat before.exe)"
  rm -f setup.exe.affiliate-undo
  # An edit through a link keeps its record beside the file itself.
  printf 'affiliate-stamp undo record 1\n' >"$PWD/before.exe.affiliate-undo"
  check "show through a link of a file with an edit pending" 1 stamp show link.exe
  expect "names the record beside the file itself" grep -q "(undo record $PWD/before.exe.affiliate-undo)" err.txt
  rm -f fifo link.exe before.exe.affiliate-undo
fi
# An undo record that set and clear refuse: show says so and how to resolve
# it, and still shows the ID; set says the same and keeps both; once the
# record is removed, set works.
stamp set -q setup.exe R-9 && cp setup.exe held.exe
for record in damaged foreign; do
  if [[ $record == damaged ]]; then
    printf 'affiliate-stamp undo record 2\nfields cut short' >setup.exe.affiliate-undo
    remedy="damaged.*if the file is as it should be .*remove [^ ]*setup.exe.affiliate-undo; otherwise restore the file from a copy"
  else
    printf 'notes of mine' >setup.exe.affiliate-undo
    remedy="setup.exe.affiliate-undo, where its undo record belongs, is not a record .* move it elsewhere, or remove it"
  fi
  check "show with a $record record" 2 stamp show setup.exe
  expect "still shows the ID ($record)" grep -qx 'id: "R-9"' out.txt
  expect "names what set and clear will do and the remedy ($record)" grep -q "leave the file and .* alone: .*" err.txt
  expect "and says how to resolve it ($record)" grep -q "$remedy" err.txt
  check "set with a $record record" 2 stamp set setup.exe AB
  expect "refuses, saying how to resolve it ($record)" grep -q "$remedy" err.txt
  check "set -o with a $record record" 2 stamp set setup.exe AB -o out-refused.exe
  expect "refuses the same way ($record)" grep -q "$remedy" err.txt
  expect "and leaves the file and the record alone ($record)" \
    test "$(cat setup.exe)" = "$(cat held.exe)" -a -s setup.exe.affiliate-undo -a ! -e out-refused.exe
done
rm -f setup.exe.affiliate-undo held.exe
check "set once the record is removed" 0 stamp set setup.exe AB
stamp clear setup.exe 2>/dev/null

# Names that no ANSI code page holds at once: Chinese and Greek.
mkdir -p 下载
printf 'setup program body' >下载/安装.exe
check "set on a file named in Chinese" 0 stamp set 下载/安装.exe 'R-1'
expect "stamps that very file" cmp -s 下载/安装.exe <(printf 'setup program bodyR-13aff')
expect "and names it in its message" grep -q '下载/安装.exe' err.txt
check "-o to a file named in Greek" 0 stamp clear 下载/安装.exe -o 下载/Προϊόν.exe
expect "writes that file" cmp -s 下载/Προϊόν.exe <(printf 'setup program body')
check "show of it" 1 stamp show 下载/Προϊόν.exe
rm -rf 下载

# index: the file's size and SHA-256, what planning reads, and refusals.
printf 'setup program body' >indexed.exe
check "index" 0 stamp index indexed.exe -o indexed.idx --json
expect "index reports the file's SHA-256" \
  grep -qx "{\"size\":18,\"sha256\":\"$(sha256sum indexed.exe | cut -c1-64)\",\"signed\":false}" out.txt
expect "the index starts with its magic and format version 1" \
  cmp -s <(head -c 12 indexed.idx) <(printf '\x89affidx\n\x01\x00\x00\x00')
expect "index leaves FILE alone" cmp -s indexed.exe <(printf 'setup program body')
check "index without -o" 2 stamp index indexed.exe
check "index of a missing file" 2 stamp index missing.exe -o missing.idx
# A PE file whose certificate table names bytes after it: serving refuses it.
{ printf 'MZ'; head -c 58 /dev/zero; printf '\x40\x00\x00\x00'; printf 'PE\x00\x00'
  head -c 16 /dev/zero; printf '\xe0\x00\x00\x00'; printf '\x0b\x01'; head -c 90 /dev/zero
  printf '\x10\x00\x00\x00'; head -c 32 /dev/zero; printf '\x40\x01\x00\x00\x08\x00\x00\x00'
  head -c 96 /dev/zero; printf '\x08\x00\x00\x00\x00\x02\x02\x00'; printf 'trailing'; } >trailing.exe
check "index refuses a table that does not end the file" 2 stamp index trailing.exe -o trailing.idx
expect "and says why" grep -q 'does not end the file' err.txt
expect "and writes no index" test ! -e trailing.idx
rm -f indexed.exe indexed.idx trailing.exe

# The same command line stamps the same bytes on every system: text IDs are
# printable ASCII, anything else is given as bytes.
check "an ID outside printable ASCII is refused" 2 stamp set setup.exe 'Rë-1'
expect "and the message says how to give its bytes" grep -q -- '--id-hex 52c3ab2d31' err.txt
check "so is an ID with a tab" 2 stamp set setup.exe $'R\t1'
expect "refused IDs leave FILE unchanged" cmp -s setup.exe before.exe
check "--id-hex takes the bytes" 0 stamp set setup.exe --id-hex 52C3ab2d31
expect "and stores exactly them" cmp -s setup.exe <(printf 'setup program body\x52\xc3\xab\x2d\x315aff')
check "show --json of an ID that is not text" 0 stamp show --json setup.exe
expect "gives it as hex only" grep -q '"id":null,"id_hex":"52c3ab2d31","order_url":".*affiliate=R%C3%AB-1"' out.txt
check "--id-hex of a text ID" 0 stamp set setup.exe --id-hex 522d31 -o out.exe
expect "stamps the text's bytes" cmp -s out.exe <(printf 'setup program bodyR-13aff')
# An empty ID credits nobody, and is most often an unset variable.
cp setup.exe held.exe
check "an empty ID is refused" 2 stamp set setup.exe ""
expect "and the message names the option that allows it" grep -q -- '--allow-empty-id' err.txt
check "so is an empty --id-hex" 2 stamp set setup.exe --id-hex ''
expect "refused empty IDs leave FILE unchanged" cmp -s setup.exe held.exe
rm -f held.exe
check "--allow-empty-id stamps the empty ID" 0 stamp set setup.exe --id-hex '' --allow-empty-id
expect "stamps the empty ID" cmp -s setup.exe <(printf 'setup program body0aff')
stamp clear setup.exe 2>/dev/null
for bad in 5 5g 00 0d 1a 00112233445566778899; do
  check "--id-hex '$bad' is refused" 2 stamp set setup.exe --id-hex "$bad"
done
check "--id-hex and a text ID at once" 2 stamp set setup.exe AB --id-hex 41
expect "bad hex IDs leave FILE unchanged" cmp -s setup.exe before.exe

expect "no temporary files left behind" test -z "$(ls -A | grep -v -E '^(setup|original|before|out|cleared)\.exe$|^(out|err)\.txt$')"

finish
