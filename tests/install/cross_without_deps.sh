#!/usr/bin/env bash
# `make cross` and `make cross-macos` on a machine where `make deps` has not
# fetched Zig: each must stop at once with one line that says to run
# `make deps`, and configure nothing (a half-written build folder would
# break every later run).  Zig is looked for in a folder that is not there.
#   cross_without_deps.sh SOURCE_DIR
set -u
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for goal in cross cross-macos; do
    make -C "$source" --no-print-directory "$goal" ZIG_DIR="$work/no-zig" \
        MACOS_BUILD="$work/build-macos" >"$work/out" 2>&1
    status=$?
    lines=$(wc -l <"$work/out")
    if [ $status = 0 ] || [ "$lines" != 1 ] || ! grep -q 'run `make deps` first' "$work/out" ||
        [ -e "$work/build-macos" ]; then
        echo "FAIL: make $goal without Zig: exit $status, $lines lines, build folder" \
             "$([ -e "$work/build-macos" ] && echo made || echo not made):"
        cat "$work/out"
        failed=1
    else
        echo "ok: make $goal without Zig stops at once: $(cat "$work/out")"
    fi
done
exit $failed
