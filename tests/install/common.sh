# Helpers for the install and package tests; sourced, not run.

fail() { echo "FAIL: $*"; exit 1; }

# make in the source tree, without the settings of a make that may be
# running ctest around us
run_make() {
    env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u DESTDIR -u PDLIBDIR \
        make --no-print-directory -s -C "$src" "$@" >"$tmp/make.log" 2>&1 ||
        { cat "$tmp/make.log"; fail "make $*"; }
}

# the files a moments folder holds, one line, the externals in both
# precisions: $ext, the float build's extension, and $ext64, the double's
library_files() {
    echo "LICENSE README.md moments-meta.pd runstat-help.pd runstat.$ext runstat.$ext64" \
         "slidestat-help.pd slidestat.$ext slidestat.$ext64" | xargs -n 1 | LC_ALL=C sort | xargs
}

# Runs use_moments.pd (or the patch use_patch names) from a folder of its
# own with the given extra Pd options and checks that both objects were
# created and answered.  A Pd that is not there (a Pd 0.55.2 wrapper exits
# 77) is noted in $tmp/missing and passes here; skip_if_missing ends the
# test with it.
expect_objects_work() {
    local where=$tmp/elsewhere-$RANDOM out rc
    mkdir -p "$where"
    cp "${use_patch:-$here/use_moments.pd}" "$where/use_moments.pd"
    out=$(timeout "${PD_TIMEOUT:-60}" ${PD_WRAPPER:-} "$pd" -nogui -batch -noprefs -stderr "$@" \
              -open "$where/use_moments.pd" 2>&1)
    rc=$?
    if [ $rc -eq 77 ]; then
        printf '%s\n' "$out" >>"$tmp/missing"; return 0
    fi
    # what Pd printed, for a test that checks which files it opened (-verbose)
    printf '%s\n' "$out" >"$tmp/pd.log"
    # -verbose also prints the Pd's version and float size as it starts
    out=$(printf '%s\n' "$out" | grep -v -e '^verbose(' -e '^Pd-[0-9]' -e '^float precision = ')
    local expected
    expected=$(printf '%s\n' "slidestat: 1" "runstat: 1" "slidestat: 1.5" \
                   "runstat: 1.5" "slidestat: 2.5" "runstat: 2")
    [ "$out" = "$expected" ] || { printf 'got:\n%s\n' "$out"; fail "objects not loaded with $*"; }
}

# After every other check has passed: a test that could not run in each of
# its Pds says which were missing and is skipped (77).
skip_if_missing() {
    [ -s "$tmp/missing" ] || return 0
    sort -u "$tmp/missing"; exit 77
}

# Unzips the .dek that install.make_dist left in the folder $1 into the
# folder $2, as `deken install` does; $dek names it then.
unpack_package() {
    dek=$(ls "$1"/*.dek 2>/dev/null)
    [ -f "$dek" ] || fail "no package in $1 (install.make_dist makes it)"
    mkdir -p "$2"
    (cd "$2" && cmake -E tar xf "$dek") || fail "cannot unpack $dek"
}
