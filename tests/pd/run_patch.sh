#!/usr/bin/env bash
# Runs one test patch in headless Pd and compares what it prints with the
# .golden file beside it.  Fails when Pd cannot create an object, prints an
# error, or does not reach its own "pd quit" (the timeout ends it then).
#   run_patch.sh PD BUILD_DIR PATCH [golden]
# With UPDATE_GOLDEN=1 the golden file is written instead of compared.
set -u
pd=$1 build=$2 patch=$3
golden=${4:-${patch%.pd}.golden}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT

timeout "${PD_TIMEOUT:-120}" ${PD_WRAPPER:-} "$pd" -nogui -batch -noprefs -stderr \
    -path "$build" -path "$here/lib" -open "$patch" >"$out" 2>&1
rc=$?
# 77: the Pd asked for is not there (see debian13_pd.in); the test is skipped
if [ $rc -eq 77 ]; then
    cat "$out"; exit 77
fi
if [ $rc -eq 124 ]; then
    echo "FAIL: $patch did not quit within the time limit"; cat "$out"; exit 1
fi
if [ $rc -ne 0 ]; then
    echo "FAIL: pd exited with $rc"; cat "$out"; exit 1
fi
# Pd 0.53 says "... couldn't create" behind a verbose() prefix, not error:
if grep -q "couldn't create" "$out"; then
    echo "FAIL: $patch"; cat "$out"; exit 1
fi
# Expected errors: a patch that makes Pd complain on purpose lists those
# lines, in order, in PATCH.errors; then exactly they must appear.
# Without that file no error line may appear.
expected_errors=${patch%.pd}.errors
if [ -f "$expected_errors" ]; then
    if ! diff -u "$expected_errors" <(grep -iE '^(error|.*: error)' "$out"); then
        echo "FAIL: $patch printed other errors than $expected_errors"; cat "$out"; exit 1
    fi
elif grep -qiE '^(error|.*: error)' "$out"; then
    echo "FAIL: $patch"; cat "$out"; exit 1
fi
printed=$(grep -v '^verbose(' "$out")
if [ "${UPDATE_GOLDEN:-0}" = 1 ]; then
    printf '%s\n' "$printed" >"$golden"; echo "wrote $golden"; exit 0
fi
# PD_CHECK_OUTPUT=0 skips the golden comparison only: for runs under
# valgrind, which computes x87 long double in double precision
if [ "${PD_CHECK_OUTPUT:-1}" = 0 ]; then
    echo "ok: ran to the end (output not compared)"; exit 0
fi
# A NaN that Pd itself computes has the sign of the processor's default NaN
# (Pd's [-] gives -nan on x86, nan on ARM): the golden files hold x86's, and
# any NaN compares as NaN.  The objects' own handling of a NaN's bits is
# checked in the unit tests.
nan_as_nan() { sed -E 's/(^|[[:space:]])-nan\b/\1nan/g'; }
if ! diff -u --label "$golden" --label printed <(nan_as_nan <"$golden") <(printf '%s\n' "$printed" | nan_as_nan); then
    echo "FAIL: $patch printed something other than $golden"; exit 1
fi
echo "ok: $(printf '%s\n' "$printed" | wc -l) lines as expected"
