#!/usr/bin/env bash
# Runs bench/pd/window_compare.pd in headless Pd: [slidestat W] against the
# same sliding window built from vanilla objects, and the bare loop, at
# windows 16, 256 and 4096, PD_RUNS times (3).  Prints one line per
# window, each trial the fastest of the runs, ratios included.
#   run_pd_bench.sh BUILD_DIR [CPU]
# CPU pins Pd to one core (default: the last one).  -nrt keeps Pd at normal
# priority, so the long trials do not wake its watchdog.
set -eu
build=$(cd "${1:?usage: run_pd_bench.sh BUILD_DIR [CPU]}" && pwd)
cpu=${2:-$(($(nproc) - 1))}
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$build/slidestat.pd_linux" ] || { echo "no $build/slidestat.pd_linux: build first"; exit 1; }
out=$(mktemp)
lines=$(mktemp)
trap 'rm -f "$out" "$lines"' EXIT
for run in $(seq "${PD_RUNS:-3}"); do
    timeout "${PD_TIMEOUT:-300}" taskset -c "$cpu" pd -nrt -nogui -batch -noprefs -stderr \
        -path "$build" -path "$here/pd" -open "$here/pd/window_compare.pd" >"$out" 2>&1 || {
        echo "pd failed or timed out"; cat "$out"; exit 1; }
    if grep -qiE "couldn't create|^error" "$out"; then
        cat "$out"; exit 1
    fi
    grep '^bench:' "$out" >>"$lines"
done
# A build elsewhere on the machine can slow one trial through all of a
# patch's rounds, and a slow loop alone spoils every figure net of it: each
# trial keeps its fastest over the runs, and the ratios are formed again.
awk '$2 != "window" { if (!said++) print; next }
     { w = $3; if (!(w in loop)) order[++n] = w
       for (i = 4; i < NF; i += 2) if (!((w, $i) in t) || $(i + 1) < t[w, $i]) t[w, $i] = $(i + 1)
       loop[w] = 1 }
     END { for (k = 1; k <= n; k++) {
               w = order[k]; l = t[w, "loop_ns"]; s = t[w, "slidestat_ns"]
               v = t[w, "vanilla_ns"]; r = t[w, "runstat_ns"]
               printf "bench: window %s loop_ns %g slidestat_ns %g vanilla_ns %g runstat_ns %g net_ratio %g gross_ratio %g slidestat_over_runstat %g\n",
                      w, l, s, v, r, (v - l) / (s - l), v / s, (s - l) / (r - l) } }' "$lines"
