#!/usr/bin/env bash
# Runs every ctest test of a build made with -DMOMENTS_SANITIZE (unit tests
# and real-Pd patches), then the feedback soak, and fails on any
# sanitizer report.
#   run.sh BUILD_DIR [JOBS]
# UBSan stops at its first report (-fno-sanitize-recover); ASan always
# does; LeakSanitizer fails the process at exit.
#
# Pd itself is not instrumented, and an instrumented external cannot load
# into it unless the ASan runtime comes first: the real-Pd tests preload it
# (run_patch.sh puts PD_WRAPPER before the pd command).  Leak checking
# stays on for Pd too: it frees or keeps reachable all it allocates in
# these runs, so any leak reported is worth a look.
set -u
build=$1 jobs=${2:-2}
here=$(cd "$(dirname "$0")" && pwd)

cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
runtime=$("${cxx:-c++}" -print-file-name=libasan.so)
if [ ! -e "$runtime" ]; then
    echo "FAIL: no ASan runtime for $cxx"; exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$here/lsan.supp:print_suppressions=0
export PD_WRAPPER="env LD_PRELOAD=$runtime"

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs") || status=1

# the feedback soak, at the scale asked for (default: full)
soak_log="$build/soak_feedback.log"
if [ -x "$build/tests/soak_test" ]; then
    "$build/tests/soak_test" --gtest_filter='Soak.EveryFeedback*' >"$soak_log" 2>&1 ||
        { status=1; cat "$soak_log"; }
    grep -E '^(soak:|\[ +(OK|FAILED) +\])' "$soak_log"
else
    echo "FAIL: $build was not configured with -DMOMENTS_SOAK=ON"; status=1
fi

# A report must fail the run; count them in every log to say so plainly.
reports=$(cat "$build"/Testing/Temporary/LastTest*.log "$soak_log" 2>/dev/null |
          grep -cE 'ERROR: (Address|Leak)Sanitizer|runtime error:')
echo "sanitizer reports: $reports"
[ "$reports" -eq 0 ] || status=1
exit $status
