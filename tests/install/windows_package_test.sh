#!/usr/bin/env bash
# The package, as a Windows user of Pd installs it: the .dek that
# install.make_dist left in PACKAGE_DIR unzipped into a fresh folder, and both
# objects created in the Windows Pd (under wine) from a patch in another folder,
# each from the DLL of the Pd's own precision: -verbose shows that it opened
# moments/CLASS.EXTENSION and did not even try the other precision's file.
#   windows_package_test.sh PACKAGE_DIR WINDOWS_PD WINE_RUN WINE_PREFIX WAY EXTENSION OTHER
# (EXTENSION dll for a float Pd, windows-amd64-64.dll for a double one; OTHER
# the other of the two)
# WAY user-folder: moments/ moved into the Pd's own user folder, %AppData%\Pd
#   of the wine prefix, and found through the patch's [declare -path moments];
# WAY path: Pd started with -path to the folder holding moments/, the boxes
#   written [moments/runstat] (in Pd 0.53 a relative [declare -path] searches
#   the standard and preference folders, not those given by -path).
set -u
package_dir=$1 pd=$2 wine_run=$3 prefix=$4 way=$5 extension=$6 other=$7
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
. "$here/common.sh"
# PD_WRAPPER (a sanitizer's runtime, say) is for the host's Pd only
PD_WRAPPER=

unpack_package "$package_dir" "$tmp/unzipped"
[ -f "$tmp/unzipped/moments/runstat.dll" ] || fail "no moments/runstat.dll in the package"

case $way in
user-folder)
    appdata=$("$wine_run" "$prefix" cmd /c 'echo %AppData%' | tr -d '\r')
    user_folder=$(WINEPREFIX=$prefix WINEDEBUG=-all winepath -u "$appdata")/Pd
    [ -d "${user_folder%/Pd}" ] || fail "no %AppData% ($appdata) in $prefix"
    trap 'rm -rf "$tmp" "$user_folder/moments"' EXIT
    mkdir -p "$user_folder"
    rm -rf "$user_folder/moments"
    mv "$tmp/unzipped/moments" "$user_folder/"
    expect_objects_work -verbose
    ;;
path)
    trap 'rm -rf "$tmp"' EXIT
    sed -E 's/^(#X obj [0-9]+ [0-9]+ )(runstat|slidestat)/\1moments\/\2/' \
        "$here/use_moments.pd" >"$tmp/use_moments.pd"
    grep -q 'obj 10 170 moments/runstat;' "$tmp/use_moments.pd" || fail "no [moments/runstat] box"
    use_patch=$tmp/use_moments.pd expect_objects_work -verbose -path "$tmp/unzipped"
    ;;
*) fail "no such way: $way" ;;
esac
skip_if_missing
for class in runstat slidestat; do
    grep -q "^verbose(.*tried .*/moments/$class\.$extension and succeeded\$" "$tmp/pd.log" ||
        { cat "$tmp/pd.log"; fail "the Pd did not open moments/$class.$extension"; }
    if grep -F "/$class.$other " "$tmp/pd.log"; then
        fail "the Pd tried the other precision's $class.$other"
    fi
done
echo "ok: the package's objects created in the Windows Pd ($way) from moments/*.$extension"
