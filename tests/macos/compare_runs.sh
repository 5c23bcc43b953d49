#!/usr/bin/env bash
# Runs test programs of a Linux build twice, once with the Linux build's
# externals and once with a macOS build's (the test host runs the slice of
# its own processor), with subnormals flushed as Pd runs and again without,
# and compares what the externals did, byte for byte: every outlet call with
# its value's bits, every console line and memory request, in order (the
# host's trace, see MOMENTS_HOST_TRACE in tests/host/pd_host.cpp).  Each
# run must also pass the program's own checks.  Without flushing, only the
# tests that are about values run: the edge-case tables and the
# differential test (the counts past 2^24, the feedback wirings and the
# memory tests do the same either way, and take most of the time).
#   compare_runs.sh LINUX_BUILD MACOS_BUILD LINUX_EXT MACOS_EXT PRECISION "EMULATOR" PROGRAM...
# LINUX_EXT is the extension the Linux build's host loads, MACOS_EXT the
# macOS build's; PRECISION float or double (the programs of that
# precision); EMULATOR runs the programs (- natively).
# With MISBIND=A=B set, every macOS run binds import A to what B is bound
# to, and the comparison must then find a difference in each program.
set -u
linux=$1 macos=$2 linux_ext=$3 macos_ext=$4 precision=$5 emulator=$6
shift 6
suffix=
[ "$precision" = double ] && suffix=_64
[ "$emulator" = - ] && emulator=
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# the macOS files under the names the host loads
mkdir "$work/macos-files"
for class in runstat slidestat; do
    ln -s "$macos/$class.$macos_ext" "$work/macos-files/$class.$linux_ext"
done

failed=0
for name in "$@"; do
    program=$linux/tests/$name$suffix
    for flush in 1 0; do
        # without the pool's thread, so that every memory request comes from
        # the scheduler in the same order in both runs; the two tests of
        # the thread itself are left out
        mode="subnormals flushed"
        only=--gtest_filter=-*TheThreadGivesBackOffTheScheduler:*AFreedInstanceGivesBackEverything
        if [ $flush = 0 ]; then
            mode="subnormals not flushed, the tables and the differential test"
            only=--gtest_filter='Cases/*:*Differential*'
        fi
        rm -f "$work/linux.trace" "$work/macos.trace"
        mkfifo "$work/linux.trace" "$work/macos.trace"
        MOMENTS_HOST_THREADS=0 MOMENTS_HOST_FLUSH=$flush MOMENTS_HOST_TRACE=$work/linux.trace \
            $emulator "$program" $only >"$work/linux.log" 2>&1 &
        linux_run=$!
        MOMENTS_EXTERNAL_DIR=$work/macos-files MOMENTS_MACHO_MISBIND=${MISBIND:-} \
            MOMENTS_HOST_THREADS=0 MOMENTS_HOST_FLUSH=$flush MOMENTS_HOST_TRACE=$work/macos.trace \
            $emulator "$program" $only >"$work/macos.log" 2>&1 &
        macos_run=$!
        # the bytes compared, counted on the way
        rm -f "$work/count"
        mkfifo "$work/count"
        wc -c <"$work/count" >"$work/bytes" &
        counter=$!
        tee "$work/count" <"$work/linux.trace" | cmp - "$work/macos.trace" >"$work/cmp" 2>&1
        same=$?
        wait $linux_run
        linux_status=$?
        wait $macos_run
        macos_status=$?
        wait $counter
        what="$name$suffix, $mode"
        if [ -n "${MISBIND:-}" ]; then
            # (the Linux run is stopped by the pipe once cmp has seen enough)
            if [ $same != 0 ] && ! grep -q 'EOF on -' "$work/cmp"; then
                echo "ok: $what: with $MISBIND the runs differ ($(head -1 "$work/cmp" |
                    sed 's/^- .*macos.trace //')); the macOS run's own checks:" \
                    "$(grep -E '^\[  (PASSED|FAILED)  \] [0-9]+ tests?[.,]' "$work/macos.log" |
                       sed 's/^\[  \([A-Z]*\)  \] /\1 /' | paste -sd ';' | grep . ||
                       echo "none completed, exit $macos_status")"
            else
                echo "FAIL: $what: with $MISBIND the runs do not differ as they must: $(cat "$work/cmp")"
                failed=1
            fi
            continue
        fi
        if [ $same = 0 ] && [ $linux_status = 0 ] && [ $macos_status = 0 ]; then
            passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' "$work/macos.log")
            echo "ok: $what: its ${passed:-?} tests passed with either build," \
                 "the same $(cat "$work/bytes") bytes of outlet calls, console lines and memory requests"
            continue
        fi
        failed=1
        echo "FAIL: $what: Linux build exit $linux_status, macOS build exit $macos_status;" \
             "traces: $(cat "$work/cmp")"
        for side in linux macos; do
            echo "--- the $side run's last lines"
            grep -E 'FAILED|Failure|host:|error' "$work/$side.log" | head -20
            tail -5 "$work/$side.log"
        done
    done
done
exit $failed
