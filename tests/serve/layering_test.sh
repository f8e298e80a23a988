#!/usr/bin/env bash
# The server's folders are layers: a file may include its own folder's
# headers and those of the folders below it, never one above. The top
# folder (the server itself, main and the command line) may include all.
set -euo pipefail
root=${1:?usage: layering_test.sh SOURCE_DIR}
cd "$root/tools/affiliate-serve"
layers=(platform service admission config catalog http)

rank() {
  local i
  for i in "${!layers[@]}"; do
    if [[ ${layers[$i]} == "$1" ]]; then
      echo "$i"
      return
    fi
  done
  echo ${#layers[@]}
}

failures=0
while IFS= read -r -d '' file; do
  dir=$(dirname "$file")
  dir=${dir#./}
  [[ $dir == . ]] && dir=""
  own=$(rank "$dir")
  while IFS= read -r included; do
    inc_dir=$(dirname "$included")
    [[ $inc_dir == . ]] && inc_dir=""
    if (($(rank "$inc_dir") > own)); then
      echo "$file includes tools/affiliate-serve/$included, from a layer above it"
      failures=$((failures + 1))
    fi
  done < <(sed -n 's|^#include "tools/affiliate-serve/\(.*\)"|\1|p' "$file")
done < <(find . \( -name '*.h' -o -name '*.cpp' \) -print0)

# Every folder is a known layer, so a new one is placed on purpose.
for dir in */; do
  dir=${dir%/}
  if (($(rank "$dir") == ${#layers[@]})); then
    echo "tools/affiliate-serve/$dir/ is in no layer: add it to this test's list"
    failures=$((failures + 1))
  fi
done
((failures == 0)) && echo "every include goes down or sideways"
exit $((failures > 0))
