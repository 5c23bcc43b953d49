#!/usr/bin/env bash
# Runs bench/pd/window_compare.pd in headless Pd: [slidestat W] against the
# same sliding window built from vanilla objects, and the bare loop, at
# windows 16, 256 and 4096.  Prints one line per window, ratios included.
#   run_pd_bench.sh BUILD_DIR [CPU]
# CPU pins Pd to one core (default: the last one).  -nrt keeps Pd at normal
# priority, so the long trials do not wake its watchdog.
set -eu
build=$(cd "${1:?usage: run_pd_bench.sh BUILD_DIR [CPU]}" && pwd)
cpu=${2:-$(($(nproc) - 1))}
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$build/slidestat.pd_linux" ] || { echo "no $build/slidestat.pd_linux: build first"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
timeout "${PD_TIMEOUT:-300}" taskset -c "$cpu" pd -nrt -nogui -batch -noprefs -stderr \
    -path "$build" -path "$here/pd" -open "$here/pd/window_compare.pd" >"$out" 2>&1 || {
    echo "pd failed or timed out"; cat "$out"; exit 1; }
if grep -qiE "couldn't create|^error" "$out"; then
    cat "$out"; exit 1
fi
grep '^bench:' "$out"
