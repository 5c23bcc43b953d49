#!/usr/bin/env bash
# Opens a patch in headless Pd, the way a user opens a help patch, and quits.
# Fails when Pd cannot create an object or prints anything at all: a help
# patch opens silently.  PD_WRAPPER prefixes the pd command (as in run_patch.sh).
#   open_in_pd.sh PD SEARCH_PATH PATCH
set -u
pd=$1 path=$2 patch=$3
out=$(timeout "${PD_TIMEOUT:-60}" ${PD_WRAPPER:-} "$pd" -nogui -batch -noprefs -stderr -path "$path" \
          -open "$patch" -send "pd quit" 2>&1)
rc=$?
# 77: the Pd asked for is not there (see ../pd/debian13_pd.in); the test is skipped
if [ $rc -eq 77 ]; then
    printf '%s\n' "$out"; exit 77
fi
# Pd 0.53 says "... couldn't create" behind a verbose() prefix, not error:
said=$(printf '%s\n' "$out" | grep -v '^verbose(' | grep -v '^$')
if [ $rc -ne 0 ] || printf '%s\n' "$out" | grep -q "couldn't create" || [ -n "$said" ]; then
    echo "FAIL: $patch (pd exit $rc)"; printf '%s\n' "$out"; exit 1
fi
echo "ok: $patch opens without a word"
