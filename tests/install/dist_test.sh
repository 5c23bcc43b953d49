#!/usr/bin/env bash
# `make dist`: the deken package of the library.  Made with DEKEN=none, so
# nothing is fetched: the archive must be what deken makes, a ZIP holding the
# moments/ folder, with its SHA-256 and the object list beside it, and the
# unpacked folder must load in Pd the way `deken install` would leave it.
#   dist_test.sh SOURCE_DIR BUILD_DIR PD PD_EXTENSION VERSION
set -u
src=$1 build=$2 pd=$3 ext=$4 version=$5
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/common.sh"

run_make dist BUILD="$build" PD_EXTENSION="$ext" DISTDIR="$tmp/out" DEKEN=none
dek="$tmp/out/moments[v$version](Linux-amd64-32).dek"
[ -f "$dek" ] || fail "no $(basename "$dek"); made: $(ls "$tmp/out")"
[ "$(head -c 2 "$dek")" = PK ] || fail "the .dek is not a ZIP archive"

listed=$(cmake -E tar tf "$dek" | grep -v '/$' | LC_ALL=C sort | xargs)
want=$(for f in $(library_files); do echo "moments/$f"; done | LC_ALL=C sort | xargs)
[ "$listed" = "$want" ] || fail "archive holds: $listed"

[ "$(cat "$dek.sha256")" = "$(sha256sum "$dek" | cut -d ' ' -f 1)" ] ||
    fail "the .sha256 does not match the archive"

# one line per object, with the description its help patch gives
objects=$(cut -f 1 "$dek.txt" | xargs)
[ "$objects" = "runstat slidestat" ] || fail "object list names: $objects"
grep -q 'DEKEN GENERATED' "$dek.txt" && fail "a help patch lacks its DESCRIPTION"
grep -q $'^slidestat\tcount maximum minimum mean and population standard deviation of a sliding window' "$dek.txt" ||
    fail "slidestat's description: $(cat "$dek.txt")"

# the version the package is named after is the one the patches show
grep -q "^#X text [0-9]* [0-9]* VERSION $version;" "$src/help/moments-meta.pd" ||
    fail "moments-meta.pd does not say VERSION $version"
for help in runstat-help slidestat-help; do
    grep -q "updated for moments version $version;" "$src/help/$help.pd" ||
        fail "$help.pd's footer does not show version $version"
done

mkdir "$tmp/extra"
(cd "$tmp/extra" && cmake -E tar xf "$dek") || fail "cannot unpack the archive"
expect_objects_work -path "$tmp/extra/moments"
echo "ok: $(basename "$dek") with its .sha256 and .txt"
