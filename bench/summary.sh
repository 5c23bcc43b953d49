#!/usr/bin/env bash
# Reads the results run.sh left in BUILD_DIR and prints the tables and each
# target with its measured figure; the tables of single messages and of
# memory in Markdown, as docs/performance.md has them.
#   summary.sh BUILD_DIR
set -eu
build=${1:?usage: summary.sh BUILD_DIR}

# "name",value,...: the fastest of the repetitions of each benchmark (the
# _min rows), as "name ns"; single-shot rows (slowest, drop, memory) keep their name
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
                      if ($8 != "") { k = split($8, w, /[ "]+/); print n, "label", w[k - 1] }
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

# The tables of single messages and of memory, in Markdown, each row with
# its target.  Rows come as "name counter value" (counters above); a new
# table starts where the kind of benchmark changes.
tables() {  # tables HEAP_LIMIT_PER_BOX
    awk -v box_limit="${1:-2048}" '
    function ns(v) {
        if (v == "") return "-"
        if (v >= 1e6) return sprintf("%.3g ms", v / 1e6)
        if (v >= 1e3) return sprintf("%.3g µs", v / 1e3)
        return sprintf("%.0f ns", v)
    }
    function window(w) {
        if (w == 1048576) return "2^20"
        if (w == 16777216) return "2^24"
        if (w == 4194305) return "2^22 + 1"
        return w
    }
    function reference(p) { return p[2] == "random" && p[3] == 16 }
    function verdict(v, limit) { return v <= limit ? "met" : "MISSED" }
    function times(r) { return r >= 100 ? sprintf("%.0f", r) : sprintf("%.3g", r) }
    function header(kind) {
        if (kind == "slowest") {
            printf "Median float message of [slidestat 16], random input: %s, the least of %s (reading the counter twice: %s)\n\n", ns(ref), refs, ns(v[order[1], "timer_ns"])
            print "| input | window | median | slowest | at value | slowest in any round | slowest / median of [slidestat 16] | target | |"
            print "|---|---|---:|---:|---:|---:|---:|---|---|"
        }
        if (kind == "held") {
            print "| input | window | heap bytes per held value | resident bytes per held value | target (the larger) | |"
            print "|---|---|---:|---:|---|---|"
        }
        if (kind == "objects") {
            print "| boxes | values each | heap bytes per box | resident bytes per box | target (heap) | |"
            print "|---|---|---:|---:|---|---|"
        }
    }
    function row(kind, n, p,   ratio) {
        if (kind == "slowest" && !reference(p)) {
            ratio = ref > 0 ? v[n, "slowest_ns"] / ref : ""
            printf "| %s | %s | %s | %s | %s | %s | %s | <= 20 | %s |\n", label[p[2]], window(p[3]), ns(v[n, "median_ns"]), ns(v[n, "slowest_ns"]), v[n, "label"], ns(v[n, "raw_slowest_ns"]), times(ratio), verdict(ratio, 20)
        }
        if (kind == "held")
            printf "| %s | %s | %.1f | %.1f | <= 56 | %s |\n", label[p[3]], window(p[4]), v[n, "heap_bytes"], v[n, "resident_bytes"], verdict(v[n, "heap_bytes"] > v[n, "resident_bytes"] ? v[n, "heap_bytes"] : v[n, "resident_bytes"], 56)
        if (kind == "objects" && p[3] == "host_only")
            printf "| %s bench_null (the host'"'"'s records of a box alone) | none | %.0f | %.0f | | |\n", p[4], v[n, "heap_bytes"], v[n, "resident_bytes"]
        else if (kind == "objects")
            printf "| %s [slidestat 16] | 16, %s | %.0f | %.0f | <= %d | %s |\n", p[4], label[p[3]], v[n, "heap_bytes"], v[n, "resident_bytes"], box_limit, verdict(v[n, "heap_bytes"], box_limit)
    }
    { v[$1, $2] = $3; if (!seen[$1]++) order[++rows] = $1 }
    END {
        label["random"] = "random"
        label["spike"] = "spike: 1e20 every W + 1 values"
        label["increasing"] = "rising ramp"
        label["decreasing"] = "falling ramp"
        label["jump"] = "a value above a falling ramp of W values"
        label["fill_decreasing"] = "the fill with a falling ramp, timed from empty"
        label["infinity_leaving"] = "an infinity leaving a window of ones"
        label["huge_leaving"] = "1e20 leaving a window of ones"
        label["constant"] = "constant"
        for (r = 1; r <= rows; r++) {
            split(order[r], p, "/")
            if (p[1] != "slowest" || !reference(p)) continue
            m = v[order[r], "median_ns"]
            refs = refs (refs == "" ? "" : ", ") ns(m) " " p[4]
            if (ref == "" || m < ref) ref = m
        }
        for (r = 1; r <= rows; r++) {
            n = order[r]
            split(n, p, "/")
            kind = p[1] == "memory" ? p[2] : p[1]
            if (kind != last) {
                if (last != "") print ""
                header(kind)
                last = kind
            }
            row(kind, n, p)
        }
    }'
}

echo
echo "targets"
for p in random increasing decreasing spike; do
    check "slidestat 2^20 / slidestat 16 ($p)" \
        "$(ratio "$(ns slidestat/$p/1048576)" "$(ns slidestat/$p/16)")" "<=" 1.3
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
    check "real Pd, [slidestat 16] / [runstat], net of the loop" "$(pd 16 slidestat_over_runstat)" "<=" 2.5
fi

# The messages that drop many values (bench_drop.csv), a row a message and
# a column a window and heap, each against its target: the slowest bang,
# trim to 16 or 1 and float at most 20 times the median
# float message of [slidestat 16] (from bench_slowest.csv, the least of its
# three takes); a trim to half at most as long as that many such float
# messages; a tick at most 5% of one (64 samples at 44.1 kHz).  Deleting
# the box has no target: its cost per node is given.
drop_table() {
    local reference
    reference=$(counters "$build/bench_slowest.csv" |
        awk '$1 ~ /^slowest\/random\/16\// && $2 == "median_ns" { if (m == "" || $3 < m) m = $3 } END { print m }')
    counters "$build/bench_drop.csv" | awk -v ref="$reference" '
    function ns(v) {
        if (v >= 1e9) return sprintf("%.3g s", v / 1e9)
        if (v >= 1e6) return sprintf("%.3g ms", v / 1e6)
        if (v >= 1e3) return sprintf("%.3g µs", v / 1e3)
        return sprintf("%.0f ns", v)
    }
    { split($1, p, "/"); c = p[2] "/" p[3]; if (!seen[c]++) cols[++ncols] = c
      k = $2; sub(/_ns$/, "", k); v[c, k] = $3 }
    function heading(c,   q) {
        split(c, q, "/")
        return (q[1] == 1048576 ? "2^20" : q[1] == 16777216 ? "2^24" : q[1]) (q[2] == "scattered" ? ", heap in random order" : "")
    }
    # the limit a message of kind k has on a window of w
    function limit(k, w) {
        if (k ~ /_half$/) return w / 2 * ref
        if (k ~ /^tick$/) return 0.05 * 64 / 44100 * 1e9
        if (k == "delete" || k == "tick_median" || k == "float_full") return ""
        return 20 * ref
    }
    function row(k, label, target,   i, c, q, t, lim, cells, ok) {
        cells = ""; ok = "met"
        for (i = 1; i <= ncols; i++) {
            c = cols[i]; split(c, q, "/"); t = v[c, k]; lim = limit(k, q[1])
            if (t == "") { cells = cells " - |"; continue }
            if (k == "delete")
                cells = cells sprintf(" %s (%.3g ns a node) |", ns(t), t / q[1])
            else if (lim == "")
                cells = cells sprintf(" %s |", ns(t))
            else if (k ~ /_half$/)
                cells = cells sprintf(" %s (%.2g of the limit; %.2g of W/2 float messages on this window) |", ns(t), t / lim, t / (q[1] / 2 * v[c, "float_full"]))
            else {
                cells = cells sprintf(" %s (%.2g of the limit) |", ns(t), t / lim)
            }
            if (lim != "" && t > lim) ok = "MISSED"
        }
        if (limit(k, 1) == "") ok = ""
        printf "| %s |%s %s | %s |\n", label, cells, target, ok
    }
    END {
        printf "Median float message of [slidestat 16], random input: %s\n\n", ns(ref)
        printf "| message on a full window of W |"
        for (i = 1; i <= ncols; i++) printf " %s |", heading(cols[i])
        printf " target | |\n|---|"
        for (i = 1; i <= ncols; i++) printf "---:|"
        print "---|---|"
        # key, label, target
        n = split("bang;bang (drops W);<= 20 x median;" \
            "size_16;`size 16`;<= 20 x median;" \
            "right_16;16 on the right inlet;<= 20 x median;" \
            "size_1;`size 1`;<= 20 x median;" \
            "size_half;`size` W/2;<= W/2 float messages;" \
            "right_half;W/2 on the right inlet;<= W/2 float messages;" \
            "float_after_bang;float after a bang, growing again: slowest of 1000;<= 20 x median;" \
            "float_after_trim;float after `size 16`, a tick every 64: slowest of 1024;<= 20 x median;" \
            "tick;tick giving blocks back: slowest of 1000;<= 5% of a tick (72.6 µs);" \
            "tick_median;tick giving blocks back: median;;" \
            "float_full;float on the full window: median of 4096;;" \
            "delete;deleting the box (W held);none: in proportion to what it holds", f, ";")
        for (i = 1; i + 2 <= n; i += 3)
            row(f[i], f[i + 1], f[i + 2])
    }'
}

for part in slowest drop memory; do
    [ -f "$build/bench_$part.csv" ] || continue
    echo
    case $part in
    slowest) echo "The slowest float message: each message the fastest of its rounds" ;;
    drop) echo "Messages that drop many values: each the fastest of its rounds" ;;
    memory) echo "Memory" ;;
    esac
    echo
    if [ $part = drop ]; then drop_table; else counters "$build/bench_$part.csv" | tables; fi
done

# Memory given back (release.cpp), in each precision, beside the same
# benchmarks run against other externals (run.sh's BENCH_BEFORE): each
# figure with its target, "before" the other externals' figure.
release_table() {  # release_table SUFFIX
    local now=$build/bench_release$1.csv before=$build/bench_release_before$1.csv
    [ -f "$now" ] || return 0
    echo
    echo "Memory given back${1:+ (double precision)}: each target, the figure, and before"
    echo
    echo "| benchmark | measure | figure | before | target | |"
    echo "|---|---|---:|---:|---|---|"
    { counters "$now" | sed 's/^/now /'; [ -f "$before" ] && counters "$before" | sed 's/^/before /'; } |
    awk '
    function show(c, v) {
        if (v == "") return "-"
        if (c ~ /_ns$/) {
            if (v >= 1e6) return sprintf("%.3g ms", v / 1e6)
            if (v >= 1e3) return sprintf("%.3g µs", v / 1e3)
            return sprintf("%.0f ns", v)
        }
        if (c ~ /_mib$/) return sprintf("%.1f MiB", v)
        return sprintf("%.3g", v)
    }
    { key = $2 SUBSEP $3; val[$1, key] = $4; if (!((key) in seen)) { seen[key] = 1; order[++n] = key } }
    END {
        for (i = 1; i <= n; i++) {
            split(order[i], k, SUBSEP); b = k[1]; c = k[2]
            limit = ""; op = "<="
            if (b ~ /^release\/many/ && c == "slowest_tick_ns") limit = 72600
            if (b ~ /^release\/many/ && c == "fan_out_per_box_floats") limit = 20
            if (b ~ /^release\/back/ && c == "resident_after_over_before") limit = 1.1
            if (b ~ /^release\/back/ && c == "malloc_16384_ns") limit = 100000
            if (b ~ /^release\/delete\/1\// && c == "delete_ns") limit = 1e6
            if (b ~ /^release\/delete\/64\// && c == "delete_ns") limit = 5e6
            if (b ~ /^release\/first_fill/ && c == "most_blocks_in_a_message") limit = 1
            shown = c ~ /^(slowest_tick_ns|median_tick_ns|ticks|fan_out_ns|fan_out_per_box_floats|resident_before_mib|resident_after_mib|resident_after_over_before|malloc_16384_ns|delete_ns|slowest_float_ns|float_p999_ns|most_blocks_in_a_message|slowest_page_fault_ns|faults_over_5pct_tick_per_1000|float_16_ns)$/
            if (!shown) continue
            v = val["now", order[i]]; w = val["before", order[i]]
            verdict = limit == "" ? "" : (v <= limit ? "met" : "MISSED")
            target = limit == "" ? "" : (c ~ /_ns$/ ? "<= " show(c, limit) : "<= " limit)
            printf "| %s | %s | %s | %s | %s | %s |\n", b, c, show(c, v), show(c, w), target, verdict
        }
    }'
}
release_table ""
release_table _64

# The double-precision build (PD_FLOATSIZE=64), from the same run: its own
# targets, then its tables.
[ -f "$build/bench_slowest_64.csv" ] || exit 0
# the least median float message of [slidestat 16] (random) over the rounds
median16() {
    counters "$1" | awk '$2 == "median_ns" && $1 ~ /^slowest\/random\/16\// {
        if (m == "" || $3 < m) m = $3 } END { print m }'
}
# the largest of a counter over the rows whose name matches
largest() {  # largest CSV NAME_REGEX COUNTER (host_only rows left out)
    counters "$1" | awk -v re="$2" -v c="$3" '$2 == c && $1 ~ re && $1 !~ /host_only/ {
        if (m == "" || $3 > m) m = $3 } END { print (m == "" ? "-" : m) }'
}
single=$(median16 "$build/bench_slowest.csv")
double=$(median16 "$build/bench_slowest_64.csv")
echo
echo "double precision: targets"
check "median float message of [slidestat 16], double / float" "$(ratio "$double" "$single")" "<=" 1.5
# the same in finer steps than the time-stamp counter's: the mean cost per
# value over a long run, fastest of the repetitions
ns64() { fastest "$build/bench_values_64.csv" | awk -v k="$1" '$1 == k { printf "%.4g", $2 }'; }
for p in random increasing decreasing spike; do
    check "ns per value of [slidestat 16] ($p), double / float" \
        "$(ratio "$(ns64 slidestat/$p/16)" "$(ns slidestat/$p/16)")" "<=" 1.5
done
check "ns per value of [runstat] (random), double / float" \
    "$(ratio "$(ns64 runstat/random)" "$(ns runstat/random)")" "<=" 1.5
for w in 1048576 16777216; do
    check "slowest float message at $w / median at 16 (double)" \
        "$(ratio "$(largest "$build/bench_slowest_64.csv" "^slowest/[a-z_]+/$w(/|\$)" slowest_ns)" "$double")" "<=" 20
done
check "resident bytes per held value at 2^22 + 1 (double)" \
    "$(largest "$build/bench_memory_64.csv" "^memory/held/.*/4194305" resident_bytes)" "<=" 56
check "heap bytes per [slidestat 16] of 16 values, 10000 boxes (double)" \
    "$(largest "$build/bench_memory_64.csv" "^memory/objects/[a-z_]+/10000" heap_bytes)" "<=" 3072
for part in slowest memory; do
    [ -f "$build/bench_${part}_64.csv" ] || continue
    echo
    case $part in
    slowest) echo "Double precision: the slowest float message, each message the fastest of its rounds" ;;
    memory) echo "Double precision: memory" ;;
    esac
    echo
    counters "$build/bench_${part}_64.csv" | tables 3072
done
