#!/bin/sh
# Runs a Windows program under Wine in the prefix named by WINEPREFIX, which
# must be set: an unset one would mean the user's own ~/.wine.
if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run.sh: set WINEPREFIX to a prefix inside the build tree" >&2
  exit 2
fi
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
