#!/usr/bin/env bash
# Fetches one version of one of Debian's source packages through an apt
# configuration of its own under WORK, so the system's apt sources and lists
# stay untouched, and unpacks it with Debian's patches applied (the code as
# Debian ships it) into WORK/PACKAGE-VERSION, which it prints.  It offers the
# source packages of the system's Debian release, of Debian 13 and of its
# backports.  Each version is fetched and unpacked once.
#   fetch_debian_source.sh WORK PACKAGE VERSION
# VERSION is Debian's (0.57.1+ds-1~bpo13+1, 1.2.5-3.1~deb13u1).  When the
# archive no longer serves it (a backport lives only until the next one
# replaces it), this says so and exits 3.
set -euo pipefail
work=$1 package=$2 version=$3

mkdir -p "$work"
work=$(cd "$work" && pwd)
source_dir=$work/$package-$version
if [ -f "$source_dir/.unpacked" ]; then
    echo "$source_dir"
    exit 0
fi
apt=$work/apt
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
# the system's Debian sources, for source packages only
sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    >"$apt/sources.list.d/debian.sources"
cat >"$apt/sources.list.d/trixie-backports.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: trixie trixie-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
: >"$apt/sources.list"
# apt downloads as whoever runs this, into folders that user owns
cat >"$apt/apt.conf" <<CONF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "$(id -un)";
CONF
export APT_CONFIG=$apt/apt.conf
download=$work/download-$package-$version
rm -rf "$download" "$source_dir"
mkdir -p "$download"
# the lists are fetched once, and again when the archive has moved on (or
# when a suite was added to them)
if ! (cd "$download" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1); then
    apt-get update -qq
    if ! apt-cache showsrc "$package" | sed -n 's/^Version: //p' | grep -qxF "$version"; then
        echo "Debian no longer serves the source of $package $version (its suite has moved on)" >&2
        exit 3
    fi
    (cd "$download" && apt-get source -qq --download-only "$package=$version" >/dev/null)
fi
dpkg-source --no-check -x "$download"/"${package}"_*.dsc "$source_dir" >/dev/null
touch "$source_dir/.unpacked"
echo "$source_dir"
