#!/usr/bin/env bash
# The 32-bit ARM build against the same sources built as Debian's armhf
# compiler builds by default (ARMv7, Thumb-2, VFPv3-D16: ARMHF_BUILD/armv7,
# never shipped), in one run: Debian's armhf Pd 0.53.1 under qemu-arm (its
# default processor, which runs both) loads each in turn, RUNS times
# alternately, and times bench/pd/arm_compare.pd (the loop alone, the loop
# into [slidestat 16], into [runstat]).  Each trial keeps its fastest round
# of all runs; prints ns per value net of the loop and the ARMv6 build's
# cost over the ARMv7 one's.  An emulator's times are not a Pi's.
#   run_arm_bench.sh ARMHF_BUILD [RUNS] [CPU]
# CPU pins the emulator to one core (default: the last one).
set -eu
build=$(cd "${1:?usage: run_arm_bench.sh ARMHF_BUILD [RUNS] [CPU]}" && pwd)
runs=${2:-3}
cpu=${3:-$(($(nproc) - 1))}
here=$(cd "$(dirname "$0")" && pwd)
for f in "$build/pd" "$build/slidestat.l_arm" "$build/armv7/slidestat.l_arm"; do
    [ -e "$f" ] || { echo "no $f: make deps and make cross-armhf first"; exit 1; }
done
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "qemu: $(qemu-arm --version | head -1); pinned to core $cpu of $(nproc); $(uptime)"
for run in $(seq "$runs"); do
    for kind in armv6 armv7; do
        dir=$build
        [ $kind = armv6 ] || dir=$build/armv7
        timeout 600 taskset -c "$cpu" "$build/pd" -nogui -batch -noprefs -stderr -noaudio -nomidi \
            -path "$dir" -path "$here/pd" -open "$here/pd/arm_compare.pd" 2>&1 |
            sed -n "s/^trial: /$kind /p" >>"$out"
    done
done
awk -v values=262144 '
    { key = $1 " " $2; if (!(key in best) || $3 < best[key]) best[key] = $3; n[$1]++ }
    END {
        if (n["armv6"] < 3 || n["armv7"] < 3) { print "FAIL: a run printed no trials"; exit 1 }
        for (k = 1; k <= 2; k++) {
            kind = k == 1 ? "armv6" : "armv7"
            floor = best[kind " floor"] * 1e6 / values
            for (o = 1; o <= 2; o++) {
                object = o == 1 ? "slidestat" : "runstat"
                net[kind, object] = best[kind " " object] * 1e6 / values - floor
            }
            printf "%s: loop %.0f ns, [slidestat 16] %.0f ns net, [runstat] %.0f ns net per value\n",
                   kind, floor, net[kind, "slidestat"], net[kind, "runstat"]
        }
        printf "armv6 over armv7: [slidestat 16] %.3f, [runstat] %.3f\n",
               net["armv6", "slidestat"] / net["armv7", "slidestat"],
               net["armv6", "runstat"] / net["armv7", "runstat"]
    }' "$out"
