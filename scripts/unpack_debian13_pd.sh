#!/usr/bin/env bash
# Unpacks one of Debian 13's Pds in both precisions (puredata-core: the float
# Pd usr/lib/puredata/bin/pd; puredata64-core: the double one, pd64) for one
# processor into ROOT, nothing installed.
#   unpack_debian13_pd.sh DEBIAN_ARCH ROOT APT_DIR [VERSION]
# Without VERSION, trixie's own Pd (0.55.2); with it, the Pd of that Debian
# version from trixie or its backports (0.57.1+ds-1~bpo13+1, say).  The
# packages come through an apt configuration of its own in APT_DIR (trixie's
# and its backports' archive, lists and cache there), so the system's apt
# sources and state stay as they are.  The x86-64 Pds run on this system's
# libraries; for another processor ROOT also gets trixie's libraries the Pds
# load (their libc is newer than Debian 12's) and becomes the root qemu-user
# takes (-L).  Does nothing when ROOT already holds them.
# A backport lives only until the next one replaces it: when the archive no
# longer serves VERSION (no longer lists it, or lists it but has not the
# file), this says so, leaves the reason in ROOT/.not-served for the tests,
# which are then skipped with it, and succeeds.
set -euo pipefail
arch=$1 root=$2 apt_dir=$3 version=${4:-}
stamp=$root/.unpacked
want="$arch ${version:-trixie}"
if [ -x "$root/usr/lib/puredata/bin/pd" ] && [ -x "$root/usr/lib/puredata/bin/pd64" ] &&
    [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
    exit 0
fi

pds="puredata-core puredata64-core"
# what pd and pd64 and the libraries they name (readelf -d, NEEDED) load
libraries=
[ "$arch" = "$(dpkg --print-architecture)" ] ||
    libraries="libc6 libgcc-s1 libstdc++6 libasound2t64 libjack-jackd2-0 libportaudio2
               libdb5.3t64"

mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt_dir=$(cd "$apt_dir" && pwd)
cat >"$apt_dir/sources/trixie.sources" <<SOURCES
Types: deb
URIs: http://deb.debian.org/debian
Suites: trixie trixie-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
cat >"$apt_dir/apt.conf" <<CONF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt_dir/sources";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
APT::Architectures { "amd64"; "arm64"; "armhf"; };
APT::Sandbox::User "root";
CONF
export APT_CONFIG=$apt_dir/apt.conf

debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
# the Pds of that version, or trixie's own; their libraries always trixie's
pick=/trixie
[ -z "$version" ] || pick="=$version"
names=()
for p in $pds; do names+=("$p:$arch$pick"); done
for p in $libraries; do names+=("$p:$arch/trixie"); done
not_served() {
    rm -rf "$root"
    mkdir -p "$root"
    echo "Debian no longer serves Pd $version for $arch ($1)" | tee "$root/.not-served"
    exit 0
}
# the lists are fetched once, and again when the archive has moved on
if ! (cd "$debs" && apt-get download -qq "${names[@]}" 2>/dev/null); then
    apt-get update -qq
    if [ -n "$version" ] &&
        ! apt-cache madison "puredata-core:$arch" | awk '{ print $3 }' | grep -qxF "$version"; then
        not_served "trixie-backports has moved on"
    fi
    if ! (cd "$debs" && apt-get download -qq "${names[@]}" 2>"$debs/errors"); then
        cat "$debs/errors" >&2
        # listed, but its file gone from the archive
        [ -z "$version" ] || ! grep -q ' 404 ' "$debs/errors" ||
            not_served "still listed, but the archive answers 404 Not Found"
        exit 1
    fi
fi

rm -rf "$root"
mkdir -p "$root"
for deb in "$debs"/*.deb; do dpkg -x "$deb" "$root"; done
# trixie's libc keeps the dynamic loader in /usr/lib only
[ -e "$root/lib" ] || ln -s usr/lib "$root/lib"
echo "$want" >"$stamp"
unpacked=$(dpkg-deb -f "$debs"/puredata-core_*.deb Version)
echo "unpacked Pd $unpacked (pd and pd64) for $arch into $root"
