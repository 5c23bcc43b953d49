#!/usr/bin/env bash
# Runs a Windows program under wine in the build's own prefix, made on first
# use (the first start takes a few seconds; parallel tests wait for it), with
# wine's own messages off so that only the program's output shows.
#   wine_run.sh PREFIX PROGRAM [ARGUMENTS...]
set -u
prefix=$1; shift
export WINEPREFIX=$prefix WINEDEBUG=-all
# no prompt to install Mono or Gecko, and no sound driver (its ALSA would
# complain of the missing sound card): nothing here needs them
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$(dirname "$prefix")"
    flock -o "$prefix.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1'
fi
exec wine "$@"
