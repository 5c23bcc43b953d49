#!/usr/bin/env bash
# check_armv6.sh must find each way code can need more than an ARM1176:
# one instruction of each kind, in an object whose attributes claim ARMv6
# and VFPv2 (so that only reading the code finds it), and the externals as
# Debian's compiler builds them by default (ARMv7, Thumb-2, VFPv3-D16).
# Clean ARMv6 code must pass.
#   check_armv6_test.sh CXX ARMV7_FILE...   (the cross g++)
set -u
cc=$1; shift
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# NAME|.arch|.fpu|state|code (; between instructions)|what the check must say ("ok" to pass)
cases=(
    "clean|armv6|vfp|arm|vadd.f64 d0, d1, d2; vmov s0, r0; vcvt.f64.s32 d0, s0; vldr d15, [r0]; ldrex r2, [r1]; movlt r0, #1; bx lr|ok"
    "movw|armv7-a|vfp|arm|movw r0, #1; bx lr|ARMv7-only"
    "conditional movt|armv7-a|vfp|arm|movteq r0, #1; bx lr|ARMv7-only"
    "sdiv|armv7ve|vfp|arm|sdiv r0, r0, r1; bx lr|ARMv7-only"
    "dmb|armv7-a|vfp|arm|dmb ish; bx lr|ARMv7-only"
    "ubfx|armv7-a|vfp|arm|ubfx r0, r1, #2, #3; bx lr|ARMv7-only"
    "VFPv3 immediate|armv7-a|vfpv3|arm|vmov.f64 d0, #1.0; bx lr|VFPv3 instructions"
    "fixed-point conversion|armv7-a|vfpv3|arm|vcvt.f32.s32 s0, s0, #16; bx lr|VFPv3 instructions"
    "d16|armv7-a|vfpv3|arm|vadd.f64 d16, d16, d17; bx lr|d16-d31"
    "NEON quad|armv7-a|neon|arm|vadd.i32 q0, q0, q1; bx lr|NEON"
    "NEON load|armv7-a|neon|arm|vld1.32 {d0}, [r0]; bx lr|NEON"
    "NEON bitwise|armv7-a|neon|arm|veor d0, d0, d1; bx lr|NEON"
    "Thumb-1 function|armv6|vfp|thumb|adds r0, r0, r1; bx lr|Thumb"
    "Thumb-2 function|armv7-a|vfp|thumb|ubfx r0, r1, #2, #3; bx lr|Thumb"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name arch fpu state code want <<<"$entry"
    file=$tmp/${name// /_}
    # the attributes an ARMv6 build has, whatever the instructions need
    {
        printf '\t.syntax unified\n\t.arch %s\n\t.fpu %s\n' "$arch" "$fpu"
        printf '\t.eabi_attribute Tag_CPU_arch, 6\n\t.eabi_attribute Tag_FP_arch, 2\n'
        printf '\t.eabi_attribute Tag_Advanced_SIMD_arch, 0\n\t.eabi_attribute Tag_THUMB_ISA_use, 1\n'
        printf '\t.eabi_attribute Tag_ABI_VFP_args, 1\n\t.text\n\t.global f\n\t.%s\n' "$state"
        [ "$state" = thumb ] && printf '\t.thumb_func\n'
        printf '\t.type f, %%function\nf:\n'
        tr ';' '\n' <<<"$code" | sed 's/^ */\t/'
    } >"$file.s"
    "$cc" -c "$file.s" -o "$file.o" && "$cc" -shared -nostdlib "$file.o" -o "$file.so" ||
        { echo "FAIL: $name: cannot assemble"; failures=$((failures + 1)); continue; }
    said=$("$here/check_armv6.sh" "$file.so")
    status=$?
    if [ "$want" = ok ]; then
        [ $status = 0 ] || { echo "FAIL: $name: clean code rejected: $said"; failures=$((failures + 1)); }
    elif [ $status = 0 ] || ! grep -q "$want" <<<"$said"; then
        echo "FAIL: $name: want a fault saying \"$want\", got: $said"; failures=$((failures + 1))
    fi
done

# a C library symbol newer than Raspberry Pi OS 11's: Debian 12's glibc has
# pthread_create in libc, at version 2.34
printf '#include <pthread.h>\nint start(pthread_t *t, void *(*f)(void *)) { return pthread_create(t, 0, f, 0); }\n' \
    >"$tmp/thread.c"
"$cc" -march=armv6 -mfpu=vfp -marm -shared -fPIC -nostartfiles "$tmp/thread.c" -o "$tmp/thread.so"
said=$("$here/check_armv6.sh" "$tmp/thread.so")
grep -q 'needs GLIBC_2.34 (newer than glibc 2.31)' <<<"$said" ||
    { echo "FAIL: pthread_create's version not found: $said"; failures=$((failures + 1)); }

# the externals as Debian's armhf compiler builds them by default
for file in "$@"; do
    said=$("$here/check_armv6.sh" "$file")
    for want in "built for v7, not ARMv6" "allows Thumb-2 code" "VFPv3-D16, not VFPv2" \
                "Thumb functions" "ARMv7-only instructions"; do
        grep -q "$want" <<<"$said" ||
            { echo "FAIL: $(basename "$file") (ARMv7): no \"$want\" in: $said"; failures=$((failures + 1)); }
    done
done
[ $failures = 0 ] || exit 1
echo "ok: clean ARMv6 code passes; each fault of $((${#cases[@]} - 1)) kinds, a glibc symbol too new and the ARMv7 build's faults are found"
