#!/usr/bin/env bash
# affiliate-stamp's cost against the file's size:
#  - set in place on a 1 KiB file and on a 5 GiB sparse file: flat, a
#    truncate and an append guarded by a small undo record;
#  - a 1 GiB signed file in place (undo record) against a copy beside it
#    that is flushed and renamed over it (-o onto itself);
#  - set -o, which copies the file, against a plain cp of the same file.
# Each run starts from a file stamped with another ID, so that it changes it.
# With BASELINE, another build of the tool (an earlier version, say), the
# in-place runs time it too, beside this one.
# Usage: stamp_tool_bench.sh AFFILIATE_STAMP [BASELINE]   (needs hyperfine, osslsigncode, openssl)
set -euo pipefail
tool=$(realpath "$1")
baseline=${2:+$(realpath "$2")}
work=$(mktemp -d) && trap 'rm -rf "$work"' EXIT
cd "$work"

reset() { echo "sh -c '$tool set $1 RESET 2>/dev/null; sync'"; }
# set in place on FILE, RUNS times, by this tool and the baseline.
set_in_place() {  # set_in_place RUNS FILE
  local commands=("$tool set $2 BENCH1")
  [[ -n $baseline ]] && commands+=("$baseline set $2 BENCH1")
  hyperfine --runs "$1" -N --prepare "$(reset "$2")" "${commands[@]}" 2>&1 | grep -v "^ *$"
}

head -c 1024 /dev/urandom >small.exe
truncate -s 5G huge.exe
head -c $((512 << 20)) /dev/urandom >copy-source.exe

echo "== set in place: 1 KiB against 5 GiB (sparse)"
set_in_place 30 small.exe
set_in_place 30 huge.exe

echo "== 1 GiB signed file: in place with an undo record, against a copy renamed over it"
# A minimal PE32 image (headers, 16 data directories) and 1 GiB of body.
python3 - <<'PY'
import struct
image = bytearray(0x400)
image[0:2] = b"MZ"
struct.pack_into("<I", image, 0x3C, 0x80)
image[0x80:0x84] = b"PE\0\0"
struct.pack_into("<HH", image, 0x84, 0x14C, 0)
struct.pack_into("<H", image, 0x84 + 16, 96 + 16 * 8)
struct.pack_into("<H", image, 0x98, 0x10B)
struct.pack_into("<I", image, 0x98 + 92, 16)
with open("big.exe", "wb") as out:
    out.write(image)
    chunk = bytes(range(256)) * 4096
    for _ in range(1024):
        out.write(chunk)
PY
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=bench" \
  -addext "extendedKeyUsage=codeSigning" -keyout bench.key -out bench.pem 2>/dev/null
osslsigncode sign -certs bench.pem -key bench.key -in big.exe -out signed.exe >/dev/null
rm big.exe
set_in_place 5 signed.exe
hyperfine --runs 5 -N --prepare "$(reset signed.exe)" \
  "$tool set signed.exe BENCH1 -o signed.exe" 2>&1 | grep -v "^ *$"
rm signed.exe

echo "== set -o against cp, 512 MiB"
hyperfine --warmup 1 --runs 10 \
  "$tool set copy-source.exe BENCH1 -o out.exe" "cp copy-source.exe cp-out.exe" 2>&1 | grep -v "^ *$"
