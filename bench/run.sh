#!/usr/bin/env bash
# Runs every benchmark pinned to one core, then the real-Pd comparison.
#   run.sh BUILD_DIR [CPU] [extra Google Benchmark arguments]
# Results: BUILD_DIR/bench_values.csv (ns per value), bench_slowest.csv
# (each message timed on its own), bench_drop.csv (the messages that drop
# many values, the ticks that give blocks back, deleting the box),
# bench_memory.csv (bytes per held value and per box), the software x87
# number against the hardware one (extended_bench.txt and
# extended_bench_portable.txt: the last line of each is the ratio) and
# pd_bench.txt; then a summary against the targets (summary.sh), kept in
# bench_summary.txt.  The benchmarks through the host run in both
# precisions: the double-precision build's CSV files end in _64.  One run of the executable per CSV, because each CSV
# takes one set of counters; the ratios that matter are each within one.
set -eu
build=$(cd "${1:?usage: run.sh BUILD_DIR [CPU] [args]}" && pwd)
cpu=${2:-$(($(nproc) - 1))}
shift $(($# < 2 ? $# : 2))
here=$(cd "$(dirname "$0")" && pwd)

echo "pinned to core $cpu of $(nproc); $(uptime)"
# Both precisions in turn, the double one's files named *_64.csv.
for suffix in "" _64; do
exe=$build/bench/moments_bench$suffix
run() {
    local filter=$1 csv=${2%.csv}$suffix.csv
    shift 2
    taskset -c "$cpu" "$exe" --benchmark_filter="$filter" \
        --benchmark_out="$build/$csv" --benchmark_out_format=csv "$@"
}
run '^(floor|host|runstat|slidestat|walk|walk_deque)/' bench_values.csv "$@"
run '^slowest/' bench_slowest.csv "$@"
run '^drop/' bench_drop.csv "$@"
# each memory benchmark in a process of its own: the large blocks one frees
# change how malloc serves the next, and so what stays resident
memory=$build/bench_memory$suffix.csv
rm -f "$memory"
for b in $("$exe" --benchmark_list_tests --benchmark_filter='^memory/'); do
    run "^$b\$" bench_memory_one.csv "$@"
    one=$build/bench_memory_one$suffix.csv
    if [ -f "$memory" ]; then
        awk 'rows; /^name,/ { rows = 1 }' "$one" >>"$memory"
    else
        cp "$one" "$memory"
    fi
    rm -f "$one"
done
# the release and pool benchmarks each in a process of its own too (resident
# memory, a first fill on a fresh heap), and with BENCH_BEFORE (a build
# folder of other externals) the same against those, into
# bench_release_before*.csv
release_runs() {  # release_runs CSV EXTERNAL_FOLDER [extra arguments]
    local csv=$build/$1$suffix.csv one=$build/bench_release_one$suffix.csv dir=$2
    shift 2
    rm -f "$csv"
    for b in $("$exe" --benchmark_list_tests --benchmark_filter="${BENCH_RELEASE_FILTER:-^(release|pool)/}"); do
        MOMENTS_EXTERNAL_DIR=$dir taskset -c "$cpu" "$exe" --benchmark_filter="^$b\$" \
            --benchmark_out="$one" --benchmark_out_format=csv "$@" >/dev/null
        # each with its header: the benchmarks differ in their counters
        awk '/^name,/ { rows = 1 } rows' "$one" >>"$csv"
        rm -f "$one"
        tail -1 "$csv"
    done
}
release_runs bench_release "$build" "$@"
[ -z "${BENCH_BEFORE:-}" ] || release_runs bench_release_before "$(cd "$BENCH_BEFORE" && pwd)" "$@"
done
for variant in extended_bench extended_bench_portable; do
    taskset -c "$cpu" "$build/bench/$variant" --benchmark_repetitions=5 | tee "$build/$variant.txt"
done
"$here/run_pd_bench.sh" "$build" "$cpu" | tee "$build/pd_bench.txt"
echo "after: $(uptime)"
"$here/summary.sh" "$build" | tee "$build/bench_summary.txt"
