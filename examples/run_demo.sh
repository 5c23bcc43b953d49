#!/usr/bin/env bash
# Runs examples/demo.pd in headless Pd and shows what the objects report.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
echo "examples/demo.pd in headless Pd:"
timeout 60 pd -nogui -batch -noprefs -stderr -path "$build" -open "$here/demo.pd" 2>&1 |
    grep -v '^verbose(' | sed 's/^/  /'
exit "${PIPESTATUS[0]}"
