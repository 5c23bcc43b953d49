#!/usr/bin/env bash
# Draws docs/performance.png from the results of `make bench`:
#   plot_performance.sh [BUILD_DIR]     (default build-bench)
# The table of ns per value goes to BUILD_DIR/performance.dat, and
# docs/performance.gp draws it.  Installs gnuplot from Debian if missing.
set -eu
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
csv=$build/bench_values.csv
[ -f "$csv" ] || { echo "no $csv: run make bench first"; exit 1; }

if ! command -v gnuplot >/dev/null; then
    sudo=$([ "$(id -u)" = 0 ] || echo sudo)
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends gnuplot-nox
fi

# one row per window: slidestat on each pattern, the walk (the reference
# model, then its stand-in past 65536), and runstat and the host alone,
# which have no window and are drawn flat; ? where nothing was measured
awk -F, '/^name,/ { header = 1; next }
         header && /_min"/ {
             n = $1; gsub(/"/, "", n); sub(/\/(min_time|iterations):.*$/, "", n)
             t[n] = $3 }
         function v(k) { return (k in t) ? t[k] : "?" }
         END {
             print "# window slidestat_random increasing decreasing spike walk walk_deque runstat host"
             split("16 256 4096 65536 1048576 16777216", w, " ")
             for (i = 1; i <= 6; i++)
                 print w[i], v("slidestat/random/" w[i]), v("slidestat/increasing/" w[i]),
                       v("slidestat/decreasing/" w[i]), v("slidestat/spike/" w[i]),
                       v("walk/random/" w[i]), v("walk_deque/random/" w[i]), v("runstat/random"),
                       v("host/random")
         }' "$csv" >"$build/performance.dat"

gnuplot -e "data='$build/performance.dat'; out='$here/performance.png'" "$here/performance.gp"
echo "wrote $here/performance.png"
