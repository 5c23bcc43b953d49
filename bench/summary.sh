#!/usr/bin/env bash
# Reads the results run.sh left in BUILD_DIR and prints the tables and each
# target with its measured ratio.
#   summary.sh BUILD_DIR
set -eu
build=${1:?usage: summary.sh BUILD_DIR}

# "name",value,...: the fastest of the repetitions of each benchmark (the
# _min rows), as "name ns"; single-shot rows (tail, heap) keep their name
# without the /iterations:1 suffix and give every counter by column name
fastest() {
    awk -F, '/^name,/ { header = 1; next }
             header && /_min"/ {
                 n = $1; gsub(/"/, "", n); sub(/\/(min_time|iterations):.*$/, "", n)
                 print n, $3 }' "$1"
}
counters() {
    awk -F, '/^name,/ { for (i = 1; i <= NF; i++) { col[i] = $i; gsub(/"/, "", col[i]) }
                        header = 1; next }
             header { n = $1; gsub(/"/, "", n); sub(/\/iterations:.*$/, "", n)
                      for (i = 11; i <= NF; i++) if ($i != "") print n, col[i], $i }' "$1"
}

values=$(fastest "$build/bench_values.csv")
ns() { awk -v k="$1" '$1 == k { printf "%.4g", $2 }' <<<"$values"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.3g", a / b }'; }
check() {  # check LABEL VALUE OP LIMIT
    awk -v l="$1" -v v="$2" -v op="$3" -v lim="$4" 'BEGIN {
        ok = (v == "-") ? "not measured" : (op == "<=" ? (v <= lim) : (v >= lim)) ? "met" : "MISSED"
        printf "  %-58s %10s  (%s %s)  %s\n", l, v, op, lim, ok }'
}

echo
echo "ns per value, fastest of 5 repetitions"
printf "  %-12s" window
for p in random increasing decreasing spike; do printf "%13s" "$p"; done
printf "%13s%13s\n" "walk" "walk_deque"
for w in 16 256 4096 65536 1048576 16777216; do
    printf "  %-12s" "$w"
    for p in random increasing decreasing spike; do printf "%13s" "$(ns slidestat/$p/$w)"; done
    printf "%13s%13s\n" "$(ns walk/random/$w)" "$(ns walk_deque/random/$w)"
done
for p in random increasing decreasing; do
    printf "  %-24s %8s ns  (host alone: %s ns)\n" "runstat/$p" "$(ns runstat/$p)" "$(ns host/$p)"
done

host=$(ns host/random)
net() { awk -v a="$1" -v h="$host" 'BEGIN { print a - h }'; }
echo
echo "targets"
check "slidestat 2^20 / slidestat 16 (random)" \
    "$(ratio "$(ns slidestat/random/1048576)" "$(ns slidestat/random/16)")" "<=" 2
for p in increasing decreasing spike; do
    check "slidestat 2^20 / slidestat 16 ($p)" \
        "$(ratio "$(ns slidestat/$p/1048576)" "$(ns slidestat/$p/16)")" "<=" 2
done
check "slidestat 16 / runstat (random, through the host)" \
    "$(ratio "$(ns slidestat/random/16)" "$(ns runstat/random)")" "<=" 2
check "slidestat 16 / runstat (random, host's share taken off)" \
    "$(ratio "$(net "$(ns slidestat/random/16)")" "$(net "$(ns runstat/random)")")" "<=" 2
check "walk 4096 / slidestat 4096 (random)" \
    "$(ratio "$(ns walk/random/4096)" "$(ns slidestat/random/4096)")" ">=" 100
check "walk 2^20 / slidestat 2^20 (random, walk_deque)" \
    "$(ratio "$(ns walk_deque/random/1048576)" "$(ns slidestat/random/1048576)")" ">=" 10000

if [ -f "$build/pd_bench.txt" ]; then
    pd() { awk -v w="$1" -v k="$2" '$3 == w { for (i = 1; i < NF; i++) if ($i == k) printf "%.3g", $(i + 1) }' "$build/pd_bench.txt"; }
    check "real Pd, vanilla window / [slidestat 4096], net of the loop" "$(pd 4096 net_ratio)" ">=" 50
    check "real Pd, [slidestat 16] / [runstat], net of the loop" "$(pd 16 slidestat_over_runstat)" "<=" 2
fi

if [ -f "$build/bench_heap.csv" ]; then
    heap=$(counters "$build/bench_heap.csv" | awk '$2 == "bytes_per_value"')
    check "heap bytes per held value at 2^22 (random)" \
        "$(awk '$1 ~ /\/random\// { printf "%.3g", $3 }' <<<"$heap")" "<=" 64
    awk '{ split($1, p, "/"); printf "    %-12s %-9s %6.1f bytes per value\n", p[3], p[4], $3 }' <<<"$heap"
fi

if [ -f "$build/bench_tail.csv" ]; then
    tail=$(counters "$build/bench_tail.csv")
    check "worst message / median at 2^20 (random)" \
        "$(awk '$1 ~ /\/random\// && $2 == "worst_over_median" { printf "%.3g", $3 }' <<<"$tail")" "<=" 20
    awk '{ split($1, p, "/"); v[p[3]] = v[p[3]] sprintf(" %s %.4g", $2, $3) }
         END { for (k in v) printf "    %-8s%s\n", k, v[k] }' <<<"$tail"
fi
