#!/usr/bin/env bash
# Runs a test only when what it needs is there: each NEED is a file, or a
# program on PATH, that `make deps` provides.  When one is missing the test
# says so and exits 77, which its ctest test takes as skipped.
#   require.sh NEED... -- COMMAND [ARGUMENTS...]
set -u
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
    */*) [ -e "$1" ] ;;
    *) command -v "$1" >/dev/null ;;
    esac || { echo "skipped: $1 is missing (make deps provides it)"; exit 77; }
    shift
done
shift
exec "$@"
