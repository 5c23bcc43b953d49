#!/usr/bin/env bash
# Runs every benchmark pinned to one core, then the real-Pd comparison.
#   run.sh BUILD_DIR [CPU] [extra Google Benchmark arguments]
# Results: BUILD_DIR/bench_values.csv (ns per value), bench_tail.csv (each
# message timed on its own), bench_heap.csv (bytes per held value) and
# pd_bench.txt, the software x87 number against the hardware one
# (extended_bench.txt: its last line is the ratio); then a summary against
# the targets (summary.sh).
# Three runs of the one executable, because each CSV takes one set of
# counters; the ratios that matter are each within one of them.
set -eu
build=$(cd "${1:?usage: run.sh BUILD_DIR [CPU] [args]}" && pwd)
cpu=${2:-$(($(nproc) - 1))}
shift $(($# < 2 ? $# : 2))
here=$(cd "$(dirname "$0")" && pwd)
exe=$build/bench/moments_bench

echo "pinned to core $cpu of $(nproc); $(uptime)"
run() {
    local filter=$1 csv=$2
    shift 2
    taskset -c "$cpu" "$exe" --benchmark_filter="$filter" \
        --benchmark_out="$build/$csv" --benchmark_out_format=csv "$@"
}
run '^(floor|host|runstat|slidestat|walk|walk_deque)/' bench_values.csv "$@"
run '^tail/' bench_tail.csv "$@"
run '^heap/' bench_heap.csv "$@"
for variant in extended_bench extended_bench_portable; do
    taskset -c "$cpu" "$build/bench/$variant" --benchmark_repetitions=5 | tee "$build/$variant.txt"
done
"$here/run_pd_bench.sh" "$build" "$cpu" | tee "$build/pd_bench.txt"
echo "after: $(uptime)"
"$here/summary.sh" "$build"
