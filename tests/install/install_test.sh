#!/usr/bin/env bash
# `make install` as a packager and as a user run it:
#  - into a DESTDIR with a system folder as PDLIBDIR: exactly the library's
#    files in DESTDIR/PDLIBDIR/moments, both objects load from a patch in
#    another folder through -path, and the installed help patches open;
#  - with the default PDLIBDIR under a scratch HOME: Pd finds the folder in
#    its own search path, through [declare -path moments], with no -path.
# Each time both precisions are installed: Pd 0.53.1 (PD) loads the float
# build, the double-precision Pd 0.55.2 (BUILD_DIR/pd64) the double one.
#   install_test.sh SOURCE_DIR BUILD_DIR PD PD_EXTENSION PD_EXTENSION_64
set -u
src=$1 build=$2 pd=$3 ext=$4 ext64=$5
pd64=$build/pd64
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/common.sh"

run_make install BUILD="$build" PD_EXTENSION="$ext" PD_EXTENSION_64="$ext64" \
    DESTDIR="$tmp/stage" PDLIBDIR=/usr/lib/pd/extra
dir=$tmp/stage/usr/lib/pd/extra/moments
[ -d "$dir" ] || fail "no $dir"
[ "$(cd "$tmp/stage" && find . -type f | sed 's|.*/||' | LC_ALL=C sort | xargs)" = "$(library_files)" ] ||
    fail "installed: $(cd "$tmp/stage" && find . -type f | xargs)"
for file in runstat-help.pd slidestat-help.pd moments-meta.pd; do
    cmp -s "$src/help/$file" "$dir/$file" || fail "$file differs from help/$file"
done
for file in runstat.$ext runstat.$ext64; do
    cmp -s "$build/$file" "$dir/$file" || fail "$file is not the built one"
done
expect_objects_work -path "$dir"
pd=$pd64 expect_objects_work -path "$dir"
for file in runstat-help.pd slidestat-help.pd moments-meta.pd; do
    "$here/../help/open_in_pd.sh" "$pd" "$dir" "$dir/$file" >"$tmp/help.log" ||
        { cat "$tmp/help.log"; fail "installed $file"; }
done

HOME=$tmp/home run_make install BUILD="$build" PD_EXTENSION="$ext" PD_EXTENSION_64="$ext64"
for file in slidestat.$ext slidestat.$ext64; do
    [ -f "$tmp/home/.local/lib/pd/extra/moments/$file" ] ||
        fail "the default PDLIBDIR is not ~/.local/lib/pd/extra (no $file)"
done
HOME=$tmp/home expect_objects_work
HOME=$tmp/home pd=$pd64 expect_objects_work
skip_if_missing
echo "ok: make install of both precisions with DESTDIR and with the default PDLIBDIR"
