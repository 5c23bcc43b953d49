#!/usr/bin/env bash
# Builds the real Pd for Windows x64 from Debian's own source package of one
# Pd version, with mingw-w64, and lays it out as a Windows Pd is installed:
# DEST/bin (pd.com, pd.exe, pd.dll and the pthread DLL Pd needs) and
# DEST/extra.  The source comes through an apt configuration of its own under
# WORK, so the system's apt sources and lists stay untouched; it offers the
# source packages of the system's Debian release and of Debian 13's
# backports.  Each version is fetched and unpacked once and shared by every
# Pd built from it.
#   build_windows_pd.sh WORK DEST VERSION [CPPFLAGS...]
# VERSION is Debian's (0.53.1+ds-2+deb12u1, 0.57.1+ds-1~bpo13+1).  Extra
# CPPFLAGS make another kind of Pd (-DPD_FLOATSIZE=64: double precision).
# Does nothing when DEST already holds the Pd of that version built with
# those flags.  When the archive no longer serves VERSION (a backport lives
# only until the next one replaces it), this says so, leaves the reason in
# DEST/.not-served for the tests, which are then skipped with it, and
# succeeds.
set -euo pipefail
work=$1 dest=$2 version=$3; shift 3
extra_cppflags="$*"
host=x86_64-w64-mingw32

stamp=$dest/.built
want="puredata $version $extra_cppflags"
if [ -f "$dest/bin/pd.com" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$want" ]; then
    exit 0
fi

# the source, fetched and unpacked once (scripts/fetch_debian_source.sh)
status=0
source_dir=$("$(dirname "$0")/fetch_debian_source.sh" "$work" puredata "$version") || status=$?
if [ $status = 3 ]; then
    rm -rf "$dest"
    mkdir -p "$dest"
    echo "Debian no longer serves the source of Pd $version (its suite has moved on)" |
        tee "$dest/.not-served"
    exit 0
fi
[ $status = 0 ] || exit $status
work=$(cd "$work" && pwd)
if [ ! -f "$source_dir/.autogen" ]; then
    (cd "$source_dir" && ./autogen.sh >"$work/autogen.log" 2>&1) ||
        { cat "$work/autogen.log"; exit 1; }
    touch "$source_dir/.autogen"
fi

# each kind of Pd configured and built in a folder of its own
objects=$dest.build
rm -rf "$objects" "$dest"
mkdir -p "$objects"
(cd "$objects" && "$source_dir/configure" --host=$host \
    CC=$host-gcc-win32 CXX=$host-g++-win32 --disable-asio --disable-locales \
    CPPFLAGS="-DWINVER=0x0600 -D_WIN32_WINNT=0x0600 $extra_cppflags" >configure.log 2>&1 &&
 make -j "${JOBS:-$(nproc)}" >make.log 2>&1) ||
    { tail -40 "$objects"/configure.log "$objects"/make.log 2>/dev/null; exit 1; }

mkdir -p "$dest/bin" "$dest/extra"
# src/pd.exe is libtool's wrapper; the program itself is in src/.libs
cp "$objects/src/pd.com" "$objects/src/pd.dll" "$dest/bin/"
cp "$objects/src/.libs/pd.exe" "$dest/bin/"
cp /usr/$host/lib/libwinpthread-1.dll "$dest/bin/"
find "$objects/extra" -path '*/.libs/*.dll' -exec cp {} "$dest/extra/" \;
echo "$want" >"$stamp"
echo "built Pd $version for Windows x64${extra_cppflags:+ ($extra_cppflags)} into $dest"
