#!/usr/bin/env bash
# Builds an ARMv6 userland (ARM1176, VFPv2, hard-float, ARM state: a Pi Zero's
# or Pi 1's processor) for qemu-arm -cpu arm1176 to run the 32-bit ARM build
# in, since Debian's armhf userland is ARMv7 code from its dynamic loader on.
# All from Debian's source packages, with Debian's clang-14 and lld-14:
#   ROOT/lib/ld-musl-armhf.so.1, ROOT/usr/lib/libc.so   musl (Debian 13's)
#   ROOT/usr/lib/libgcc_s.so.1, libgcc.a    the compiler's helpers, and
#   ROOT/usr/lib/libstdc++.so.6             what the externals take from the
#                                           C++ runtime (tests/armv6: our own)
#   ROOT/usr/lib/moments-glibc-mmap.so      glibc's 32-bit mmap, preloaded
#   ROOT/usr/bin/puredata                   Pd (Debian 13's backport), float
#   ROOT/usr/lib/puredata/bin/pd64          and double precision, dummy audio
# and WORK/cc, the compiler for that userland.  The sources come into WORK
# (scripts/fetch_debian_source.sh).
#   build_armv6_root.sh WORK ROOT MUSL_VERSION PD_VERSION
# Does nothing when ROOT already holds what these versions and the stand-in
# sources make.  When the archive no longer serves a source, this says so,
# leaves the reason in ROOT/.not-served for the tests, which are then
# skipped with it, and succeeds.
set -euo pipefail
work=$1 root=$2 musl_version=$3 pd_version=$4
here=$(cd "$(dirname "$0")" && pwd)
stand_ins=$here/../tests/armv6
mkdir -p "$work" "$root"
work=$(cd "$work" && pwd) root=$(cd "$root" && pwd)

want="musl $musl_version puredata $pd_version $(cat "$0" "$stand_ins"/*.c* | sha256sum | cut -c 1-16)"
if [ -x "$root/usr/bin/puredata" ] && [ "$(cat "$root/.built" 2>/dev/null)" = "$want" ]; then
    exit 0
fi
jobs=${JOBS:-$(nproc)}
not_served() {
    rm -rf "$root"
    mkdir -p "$root"
    echo "$1" | tee "$root/.not-served"
    exit 0
}
fetch() {  # fetch PACKAGE VERSION: prints the unpacked source folder
    "$here/fetch_debian_source.sh" "$work/source" "$1" "$2"
}
musl_source=$(fetch musl "$musl_version") ||
    { [ $? = 3 ] && not_served "Debian no longer serves the source of musl $musl_version"; exit 1; }
pd_source=$(fetch puredata "$pd_version") ||
    { [ $? = 3 ] && not_served "Debian no longer serves the source of Pd $pd_version"; exit 1; }

rm -rf "$root"
mkdir -p "$root/usr/lib" "$root/lib"
# clang's driver takes musl's start files and libraries from the root, and
# the helpers for libgcc; it would take GCC's crtbegin and crtend, which
# musl has no use for: empty ones stand in
cat >"$work/cc" <<CC
#!/bin/sh
exec clang-14 --target=arm-linux-musleabihf -mcpu=arm1176jzf-s -mfpu=vfpv2 -mfloat-abi=hard -marm \\
    --sysroot="$root" --ld-path=/usr/bin/ld.lld-14 -Qunused-arguments "\$@"
CC
chmod +x "$work/cc"
cc=$work/cc
log=$work/build.log
: >"$log"
build() { "$@" >>"$log" 2>&1 || { tail -40 "$log"; exit 1; }; }

lib=$root/usr/lib
: >"$work/empty.c"
for crt in crtbegin crtend crtbeginS crtendS; do build "$cc" -c "$work/empty.c" -o "$lib/$crt.o"; done
build "$cc" -O2 -fPIC -c "$stand_ins/libgcc_s.c" -o "$work/libgcc_s.o"
build llvm-ar-14 rcs "$lib/libgcc.a" "$work/libgcc_s.o"
build "$cc" -shared -nostdlib "$work/libgcc_s.o" -Wl,-soname,libgcc_s.so.1 -o "$lib/libgcc_s.so.1"
ln -sf libgcc_s.so.1 "$lib/libgcc_s.so"

# musl, its helpers from the archive above
objects=$work/musl
rm -rf "$objects"
cp -a "$musl_source" "$objects"
(cd "$objects" && build env CC="$cc" AR=llvm-ar-14 RANLIB=llvm-ranlib-14 LIBCC="$lib/libgcc.a" \
    ./configure --target=arm-linux-musleabihf --prefix=/usr --syslibdir=/lib --disable-static &&
 build make -j "$jobs" && build make install DESTDIR="$root")
# the loader's link names the host's /usr/lib: make it relative to the root
ln -sf ../usr/lib/libc.so "$root/lib/ld-musl-armhf.so.1"

build "$cc" -O2 -shared -fPIC -nostdlib -fno-exceptions -fno-rtti "$stand_ins/libstdc++.cpp" \
    -lc -Wl,-soname,libstdc++.so.6 -o "$lib/libstdc++.so.6"
build "$cc" -O2 -shared -fPIC -nostdlib "$stand_ins/glibc_mmap.c" -lc -o "$lib/moments-glibc-mmap.so"

# Pd in both precisions, without any audio or MIDI API (its dummy audio);
# configure cannot run a test program for another processor, and would take
# musl's malloc(0) for one that fails
if [ ! -f "$pd_source/.autogen" ]; then
    (cd "$pd_source" && build ./autogen.sh)
    touch "$pd_source/.autogen"
fi
for floatsize in 32 64; do
    objects=$work/pd-$floatsize
    rm -rf "$objects"
    mkdir -p "$objects"
    (cd "$objects" && build "$pd_source/configure" --host=arm-linux-musleabihf CC="$cc" \
        --disable-alsa --disable-oss --disable-jack --disable-portaudio --disable-locales \
        CPPFLAGS="-DPD_FLOATSIZE=$floatsize" \
        ac_cv_func_malloc_0_nonnull=yes ac_cv_func_realloc_0_nonnull=yes &&
     build make -j "$jobs")
done
mkdir -p "$root/usr/bin" "$root/usr/lib/puredata/bin"
cp "$work/pd-32/src/pd" "$root/usr/bin/puredata"
cp "$work/pd-32/src/pd" "$root/usr/lib/puredata/bin/pd"
cp "$work/pd-64/src/pd" "$root/usr/lib/puredata/bin/pd64"
echo "$want" >"$root/.built"
echo "built an ARMv6 userland (musl $musl_version, Pd $pd_version float and double) into $root"
