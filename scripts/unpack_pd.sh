#!/usr/bin/env bash
# Unpacks Debian's Pd for another architecture, with the libraries it loads,
# into a folder that qemu-user takes as its root (-L).  Installing
# puredata-core:arm64 beside the amd64 one would remove the latter, so the
# packages are only downloaded and unpacked.
#   unpack_pd.sh DEBIAN_ARCH ROOT
# Does nothing when ROOT already holds the Pd of the host's version.
set -euo pipefail
arch=$1 root=$2
packages="puredata-core libc6 libgcc-s1 libstdc++6 libasound2 libjack-jackd2-0
          libportaudio2 libdb5.3 libopus0 libsamplerate0"

# the same Pd as the host's, so that both run the same patches alike
version=$(dpkg-query -W -f='${Version}' puredata-core)
stamp=$root/.unpacked
if [ -x "$root/usr/bin/puredata" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$version" ]; then
    exit 0
fi

sudo=$([ "$(id -u)" = 0 ] || echo sudo)
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo dpkg --add-architecture "$arch"
    $sudo apt-get update -qq
fi
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
names=()
for p in $packages; do names+=("$p:$arch"); done
names[0]="puredata-core:$arch=$version"
(cd "$debs" && apt-get download -qq "${names[@]}" 2>/dev/null) ||
    (cd "$debs" && $sudo apt-get update -qq && apt-get download -qq "${names[@]}")

rm -rf "$root"
mkdir -p "$root"
for deb in "$debs"/*.deb; do dpkg -x "$deb" "$root"; done
echo "$version" >"$stamp"
echo "unpacked Pd $version for $arch into $root"
