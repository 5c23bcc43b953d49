#!/usr/bin/env bash
# Unpacks Pd's own deken plugin (pd_deken.tcl, in the puredata-gui package
# of Debian VERSION) into DIR, nothing installed, for the package test to
# read the package's name with.  Through the apt configuration in APT_DIR
# that scripts/unpack_debian13_pd.sh writes (run it first).
#   unpack_deken_plugin.sh VERSION DIR APT_DIR
# Does nothing when DIR holds it; when the archive no longer serves VERSION,
# says so, leaves the reason in DIR/.not-served and succeeds.
set -euo pipefail
version=$1 dir=$2 apt_dir=$3
plugin=$dir/usr/lib/puredata/tcl/pd_deken.tcl
[ "$(cat "$dir/.unpacked" 2>/dev/null)" = "$version" ] && [ -f "$plugin" ] && exit 0
export APT_CONFIG=$(cd "$apt_dir" && pwd)/apt.conf
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
rm -rf "$dir"
mkdir -p "$dir"
if ! (cd "$debs" && apt-get download -qq "puredata-gui=$version" 2>"$debs/errors"); then
    cat "$debs/errors" >&2
    echo "Debian no longer serves puredata-gui $version (its deken plugin)" | tee "$dir/.not-served"
    exit 0
fi
dpkg -x "$debs"/puredata-gui_*.deb "$debs/root"
mkdir -p "$(dirname "$plugin")"
cp "$debs/root/usr/lib/puredata/tcl/pd_deken.tcl" "$plugin"
echo "$version" >"$dir/.unpacked"
echo "unpacked Pd $version's deken plugin into $dir"
