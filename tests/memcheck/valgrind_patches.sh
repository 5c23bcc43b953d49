#!/usr/bin/env bash
# valgrind memcheck of the real Pd running every test patch in tests/pd
# (those with a .golden file) with the externals of BUILD_DIR.
#   valgrind_patches.sh PD BUILD_DIR [JOBS]
#
# Memory only: valgrind computes x87 long double in double precision, so
# the output is not compared with the golden file (run_patch.sh still
# checks that Pd created every object, printed only the expected errors
# and reached its own quit).
#
# Fails on any memory error (invalid access, uninitialised value, bad
# free) anywhere in the process, and on any lost block (definitely,
# indirectly or possibly) whose allocation stack passes through runstat
# or slidestat.  Lost blocks allocated wholly by Pd are listed but do not
# fail: Pd's own leaks are not ours to fix.  "Still reachable" blocks are
# ignored: Pd does not free the open patch when it quits.  To see our free
# methods run under the leak check, the hostile_* patches clear the
# subpatch holding their objects before they quit.  The thread slidestat's pool
# gives memory back on lives as long as its Pd instance, which a Pd before
# 0.57 never ends: at the exit it still runs, and the block glibc's
# pthread_create gave its thread-local storage shows as possibly lost.
# That block is the C library's, not ours to free, and is left out.
#
# Patches named *_long.pd are skipped: they repeat one message millions of
# times (minutes under valgrind) and reach no code the others do not.
set -u
pd=$1 build=$2 jobs=${3:-2}
here=$(cd "$(dirname "$0")" && pwd)
patches=$(cd "$here/../pd" && pwd)
logs=$build/valgrind
rm -rf "$logs" && mkdir -p "$logs"

run_one() {
    local patch=$1 name
    name=$(basename "$patch" .pd)
    PD_CHECK_OUTPUT=0 PD_TIMEOUT=${PD_TIMEOUT:-600} \
    PD_WRAPPER="valgrind --tool=memcheck --error-exitcode=42 --leak-check=full \
        --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=none \
        --num-callers=40 --track-origins=yes --log-file=$logs/$name.%p.log" \
        "$patches/run_patch.sh" "$pd" "$build" "$patch" >"$logs/$name.out" 2>&1
    local rc=$?
    echo "$name: $([ $rc = 0 ] && echo ok || echo FAIL) ($(tail -n 1 "$logs/$name.out"))"
    return $rc
}
export -f run_one
export pd build logs patches

list=()
for golden in "$patches"/*.golden; do
    patch=${golden%.golden}.pd
    case $patch in *_long.pd) echo "$(basename "$patch" .pd): skipped (long run)"; continue ;; esac
    list+=("$patch")
done
status=0
printf '%s\n' "${list[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {} || status=1

# One leak record: from its "lost in loss record" line to the blank line
# after its stack.  Ours when a frame names one of the externals.
ours=$(awk '
    /(definitely|indirectly|possibly) lost in loss record/ { rec = $0; inrec = 1; next }
    inrec && /^==[0-9]+== *$/ {
        if (rec ~ /(runstat|slidestat)/ && rec !~ /_dl_allocate_tls/) print rec "\n"
        inrec = 0; next }
    inrec { rec = rec "\n" $0 }' "$logs"/*.log)
all=$(grep -hE '(definitely|indirectly|possibly) lost in loss record' "$logs"/*.log | wc -l)
ours_count=$(printf '%s' "$ours" | grep -c 'lost in loss record')
errors=$(grep -hE 'ERROR SUMMARY: [1-9]' "$logs"/*.log | wc -l)
if [ -n "$ours" ]; then
    echo "FAIL: blocks lost from our code:"; printf '%s\n' "$ours"; status=1
fi
if [ "$errors" -gt 0 ]; then
    echo "FAIL: memory errors:"; grep -hE 'ERROR SUMMARY: [1-9]' "$logs"/*.log; status=1
fi
for out in "$logs"/*.out; do
    grep -q '^ok' "$out" || { echo "--- $out"; cat "$out"; }
done
echo "valgrind: ${#list[@]} patches, processes with errors: $errors," \
     "lost records from our code: $ours_count," \
     "lost records of Pd's own: $((all - ours_count))"
exit $status
