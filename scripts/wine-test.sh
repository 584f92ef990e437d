#!/bin/sh
# Runs one Windows test program under Wine: wine-test.sh WINEPREFIX PROGRAM [ARGUMENTS...]
#
# On Windows the plug-in's settings file lives in the user's application-data folder, which comes
# from the shell and not from the environment, so a test cannot point it elsewhere as it does with
# HOME on Linux. Each test process here gets a clean one instead: the folder is emptied in the
# build's private Wine prefix (never a real user's) before the program starts. Tests that share
# the prefix therefore run one at a time.
set -eu
export WINEPREFIX="$1"
shift
export WINEDEBUG="${WINEDEBUG:--all}"
for folder in "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/"Vantor Sampler Player"; do
    [ -d "$folder" ] && rm -rf "$folder"
done
if command -v wine64 >/dev/null 2>&1; then wine=wine64; else wine=/usr/lib/wine/wine64; fi
exec "$wine" "$@"
