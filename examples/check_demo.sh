#!/usr/bin/env bash
# Runs the demo in the given Pd and checks that it prints the table in
# demo.table beside this script, the one the Linux Pd prints, word for word:
# on a seeded noise every row is known.
#   check_demo.sh PD BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
shown=$(PD=$1 "$here/run_demo.sh" "$2")
rc=$?
if [ $rc -eq 77 ]; then
    printf '%s\n' "$shown" | grep -v '^ '; exit 77  # its Pd is missing: the wrapper said which
fi
if [ $rc -ne 0 ]; then
    printf '%s\n' "$shown"; echo "FAIL: the demo's Pd exited with $rc"; exit 1
fi
if ! diff -u --label demo.table --label shown "$here/demo.table" <(printf '%s\n' "$shown"); then
    echo "FAIL: the demo printed another table than demo.table"; exit 1
fi
echo "ok: the demo's table as in demo.table"
