#!/usr/bin/env bash
# Unpacks Debian 13's libpd (Pd as a library, the way hosts embed several
# Pd instances in one process) into ROOT, nothing installed: libpd0, and
# for a VERSION that has it libpd64-0 (the double one), with their headers.
#   unpack_debian13_libpd.sh DEBIAN_ARCH ROOT APT_DIR [VERSION]
# Without VERSION trixie's own (0.55.2, built for one instance only); with
# it that Debian version from trixie-backports (0.57.1+ds-1~bpo13+1, built
# for many instances on many threads).  APT_DIR is the apt configuration
# unpack_debian13_pd.sh made; a version the archive no longer serves is
# said in ROOT/.not-served, for the tests to skip with, as there.
set -euo pipefail
arch=$1 root=$2 apt_dir=$3 version=${4:-}
stamp=$root/.unpacked
want="$arch ${version:-trixie}"
[ "$(cat "$stamp" 2>/dev/null)" = "$want" ] && exit 0
export APT_CONFIG=$(cd "$apt_dir" && pwd)/apt.conf

names=("libpd0:$arch/trixie" "libpd-dev:$arch/trixie")
if [ -n "$version" ]; then
    names=()
    for p in libpd0 libpd64-0 libpd-dev; do names+=("$p:$arch=$version"); done
fi
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
if ! (cd "$debs" && apt-get download -qq "${names[@]}" 2>"$debs/errors"); then
    rm -rf "$root"
    mkdir -p "$root"
    echo "Debian no longer serves libpd $version for $arch: $(head -1 "$debs/errors")" |
        tee "$root/.not-served"
    exit 0
fi
rm -rf "$root"
mkdir -p "$root"
for deb in "$debs"/*.deb; do dpkg -x "$deb" "$root"; done
echo "$want" >"$stamp"
echo "unpacked libpd ${version:-of trixie} for $arch into $root"
