#!/usr/bin/env bash
# Writes the one-line status of a platform suite for make test's summary,
# from the log of the ctest run that ran it: "ran", or "skipped: REASON"
# when every test of it (those whose names match REGEX) was skipped, the
# reason the first of them gave.
#   suite_status.sh STATUS_FILE CTEST_BUILD_DIR [REGEX]
set -u
out=$1 log=$2/Testing/Temporary/LastTest.log regex=${3:-.}
mkdir -p "$(dirname "$out")"
REGEX=$regex awk '
    / Test: / { name = $NF; wanted = name ~ ENVIRON["REGEX"]; reason = "" }
    wanted && /^skipped: / && reason == "" { reason = substr($0, 10) }
    # (ctest logs a test that skipped itself as passed, after its line)
    wanted && /^Test (Passed|Failed|Skipped|Not Run)/ {
        if (reason == "" && !/Skipped|Not Run/) ran++
        else { skipped++; if (why == "") why = reason }
    }
    END {
        if (ran) print "ran"
        else if (skipped) print "skipped: " (why == "" ? "by ctest" : why)
        else print "skipped: no test of it ran"
    }' "$log" 2>/dev/null >"$out" || echo "skipped: no ctest log in $2" >"$out"
