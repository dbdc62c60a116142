#!/usr/bin/env bash
# Runs a Windows program under Wine, as ctest's emulator for the Windows builds:
#   wine-run.sh win32|win64 PROGRAM [ARGS...]
# The prefix is $WINEPREFIX (each Windows preset sets its own under its build
# folder); it is created on first use, once, even when ctest starts several
# programs at the same time.
set -euo pipefail
arch=$1
shift
export WINEARCH=$arch
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/qzstream-wine-$arch}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot -i >/dev/null 2>&1 || true
            wineserver -w
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
