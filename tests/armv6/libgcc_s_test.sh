#!/usr/bin/env bash
# libgcc_s_test.c built for the ARMv6 userland (its compiler links the
# stand-in helpers in) and run on an emulated ARM1176, against the same
# program built for this machine.
#   libgcc_s_test.sh USERLAND_CC ROOT
set -u
cc=$1 root=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ ! -x "$cc" ]; then
    echo "skipped: no $cc (make deps builds the ARMv6 userland)"; exit 77
fi
"$cc" -O2 "$here/libgcc_s_test.c" -o "$tmp/arm" || exit 1
cc -O2 "$here/libgcc_s_test.c" -o "$tmp/native" || exit 1
qemu-arm -cpu arm1176 -L "$root" "$tmp/arm" >"$tmp/arm.txt" || { echo "FAIL: the ARMv6 run failed"; exit 1; }
"$tmp/native" >"$tmp/native.txt" || exit 1
if ! diff "$tmp/native.txt" "$tmp/arm.txt"; then
    echo "FAIL: the stand-in helpers differ from this machine's arithmetic (<: here, >: ARMv6)"; exit 1
fi
nm_helpers=$(llvm-nm-14 "$tmp/arm" | grep -c ' T __aeabi_')
echo "ok: $(wc -l <"$tmp/arm.txt") operations agree, through $nm_helpers of the helpers"
