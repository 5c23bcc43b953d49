#!/usr/bin/env bash
# Unpacks Debian 13's Pd 0.55.2 in both precisions (puredata-core: the float
# Pd usr/lib/puredata/bin/pd; puredata64-core: the double one, pd64) for
# one processor into ROOT, nothing installed.
#   unpack_pd055.sh DEBIAN_ARCH ROOT APT_DIR
# The packages come through an apt configuration of its own in APT_DIR
# (trixie's archive, lists and cache there), so the system's apt sources and
# state stay as they are.  The x86-64 Pds run on this system's libraries;
# for another processor ROOT also gets trixie's libraries the Pds load
# (their libc is newer than Debian 12's) and becomes the root qemu-user
# takes (-L).  Does nothing when ROOT already holds them.
set -euo pipefail
arch=$1 root=$2 apt_dir=$3
suite=trixie
stamp=$root/.unpacked
if [ -x "$root/usr/lib/puredata/bin/pd" ] && [ -x "$root/usr/lib/puredata/bin/pd64" ] &&
    [ "$(cat "$stamp" 2>/dev/null)" = "$suite $arch" ]; then
    exit 0
fi

packages="puredata-core puredata64-core"
# what pd and pd64 and the libraries they name (readelf -d, NEEDED) load
[ "$arch" = "$(dpkg --print-architecture)" ] ||
    packages="$packages libc6 libgcc-s1 libstdc++6 libasound2t64 libjack-jackd2-0
              libportaudio2 libdb5.3t64"

mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt_dir=$(cd "$apt_dir" && pwd)
cat >"$apt_dir/sources/$suite.sources" <<EOF
Types: deb
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt_dir/sources";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
APT::Architectures { "amd64"; "arm64"; "armhf"; };
APT::Sandbox::User "root";
EOF
export APT_CONFIG=$apt_dir/apt.conf

debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
names=()
for p in $packages; do names+=("$p:$arch/$suite"); done
# the lists are fetched once, and again when the archive has moved on
(cd "$debs" && apt-get download -qq "${names[@]}" 2>/dev/null) ||
    (apt-get update -qq && cd "$debs" && apt-get download -qq "${names[@]}")

rm -rf "$root"
mkdir -p "$root"
for deb in "$debs"/*.deb; do dpkg -x "$deb" "$root"; done
# trixie's libc keeps the dynamic loader in /usr/lib only
[ -e "$root/lib" ] || ln -s usr/lib "$root/lib"
echo "$suite $arch" >"$stamp"
version=$(dpkg-deb -f "$debs"/puredata-core_*.deb Version)
echo "unpacked Pd $version (pd and pd64) for $arch into $root"
