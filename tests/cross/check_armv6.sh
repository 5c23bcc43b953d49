#!/usr/bin/env bash
# A 32-bit ARM external must run on every 32-bit Raspberry Pi, the ARM1176 of
# a Pi Zero or Pi 1 included: ARMv6 code for VFPv2, in ARM state, and no C
# library symbol newer than Raspberry Pi OS 11's glibc 2.31.  An ARMv7
# instruction there is SIGILL the moment Pd runs it, so the build's
# attributes are not taken on trust: every instruction is read too.
#   check_armv6.sh FILE...
# Prints each fault found and fails; OBJDUMP and READELF name the tools
# (Debian's arm-linux-gnueabihf ones by default).
set -u
objdump=${OBJDUMP:-arm-linux-gnueabihf-objdump}
readelf=${READELF:-arm-linux-gnueabihf-readelf}
newest_glibc=2.31
status=0

# the build attributes a linker or loader reads (readelf -A)
check_attributes() {
    local attributes
    attributes=$("$readelf" -A "$1") || return 1
    grep -q 'Tag_CPU_arch: v6$' <<<"$attributes" ||
        echo "built for $(sed -n 's/.*Tag_CPU_arch: //p' <<<"$attributes" | head -1), not ARMv6"
    grep -q 'Tag_THUMB_ISA_use: Thumb-2' <<<"$attributes" && echo "allows Thumb-2 code"
    grep -q 'Tag_FP_arch: VFPv2$' <<<"$attributes" ||
        echo "floating point $(sed -n 's/.*Tag_FP_arch: //p' <<<"$attributes" | head -1), not VFPv2"
    grep -q 'Tag_Advanced_SIMD_arch' <<<"$attributes" && echo "uses Advanced SIMD (NEON)"
    grep -q 'Tag_ABI_VFP_args: VFP registers' <<<"$attributes" || echo "not the hard-float ABI"
}

# Thumb code: mapping symbols ($t) and Thumb function addresses (odd)
check_state() {
    "$readelf" -sW "$1" | awk '
        $8 ~ /^\$t/ { thumb++ }
        $4 == "FUNC" && $2 ~ /[13579bdf]$/ { odd++ }
        END {
            if (thumb) print thumb " stretches of Thumb code"
            if (odd) print odd " Thumb functions"
        }'
}

# every instruction of every code section, ARM state assumed where no
# mapping symbol says otherwise (Thumb code read as ARM shows as UNDEFINED)
check_instructions() {
    "$objdump" -d --no-show-raw-insn "$1" | awk '
        function register(name) { return "(^|[^a-z0-9_])" name "([^a-z0-9_]|$)" }
        # the mnemonic without its condition code and its data types
        function base(op,   b, n) {
            b = op
            sub(/\..*/, "", b)
            if (b in names) return b
            n = length(b)
            if (n > 2 && substr(b, n - 1) in conditions && substr(b, 1, n - 2) in names)
                return substr(b, 1, n - 2)
            return b
        }
        BEGIN {
            split("eq ne cs hs cc lo mi pl vs vc hi ls ge lt gt le al", c, " ")
            for (i in c) conditions[c[i]] = 1
            # ARMv6T2 and ARMv7 instructions
            split("movw movt dmb dsb isb sdiv udiv bfi bfc ubfx sbfx rbit mls pli cbz cbnz " \
                  "ldrexd strexd ldrexb strexb ldrexh strexh clrex ldrht strht ldrsbt ldrsht " \
                  "tbb tbh it itt ite ittt itte itet itee itttt ittte ittet ittee itett itete " \
                  "iteet iteee", v, " ")
            for (i in v) { names[v[i]] = 1; armv7[v[i]] = 1 }
            # NEON operations that no VFP instruction shares a name with
            split("vld1 vld2 vld3 vld4 vst1 vst2 vst3 vst4 vdup vext vtbl vtbx vzip vuzp " \
                  "vtrn vbsl vbit vbif vand vorr vorn veor vbic vswp vrev16 vrev32 vrev64 " \
                  "vcnt vclz vcls vpadd vpadal vpaddl vpmax vpmin vqmovn vqmovun vmovn vmovl " \
                  "vshl vshr vrshr vshrn vshll vsra vrsra vsli vsri vqshl vqrshl vrsqrte " \
                  "vrecpe vrsqrts vrecps vaba vabd vabdl vmax vmin vtst vceq vcge vcgt vhadd " \
                  "vrhadd vhsub vqadd vqsub vaddl vaddw vsubl vsubw vmull vmlal vmlsl vqdmulh", n, " ")
            for (i in n) { names[n[i]] = 1; neon[n[i]] = 1 }
        }
        /^ *[0-9a-f]+:\t/ {
            split($0, field, "\t")
            insn = field[2]
            for (i = 3; i in field; i++) insn = insn " " field[i]
            # symbols named in the operands, and the comments, are not operands
            gsub(/<[^>]*>/, "", insn)
            sub(/[ ]*@.*/, "", insn)
            split(insn, word, " ")
            op = word[1]
            # nor is the address a branch goes to ("bl d28" is no register)
            if (op ~ /^b(l|lx|x)?(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?$/)
                sub(/[ ]+[0-9a-f]+[ ]*$/, "", insn)
            total++
            why = ""
            if (base(op) in armv7)
                why = "ARMv7-only"
            # NEON: its operations, quad registers, element types (VFP has
            # only .f32, .f64, and .s32 and .u32 in conversions)
            else if (base(op) in neon || insn ~ register("q([0-9]|1[0-5])") ||
                     (op ~ /^v/ && op ~ /\.(i8|i16|i32|i64|s8|u8|s16|u16|s64|u64|p8|p16|8|16)$/) ||
                     (op ~ /^v/ && op ~ /\.(s32|u32)$/ && base(op) != "vcvt"))
                why = "NEON"
            # VFPv3: d16-d31, immediate constants, fixed-point and half-precision conversions
            else if (insn ~ register("d(1[6-9]|2[0-9]|3[01])"))
                why = "d16-d31 (VFPv3-D32)"
            else if (base(op) ~ /^vcvt[bt]$/ || (base(op) ~ /^(vmov|vcvt)$/ && insn ~ /#/))
                why = "VFPv3"
            else if (insn ~ /undefined|UNDEFINED/)
                why = "not ARM (Thumb code, or data among the code)"
            if (why != "") {
                found[why]++
                if (!(why in first)) first[why] = $1 " " insn
            }
        }
        END {
            for (why in found)
                print found[why] " " why " instructions, the first at " first[why]
            if (!total) print "no instruction to read"
        }'
}

# symbol versions newer than the oldest glibc supported
check_glibc() {
    "$objdump" -T "$1" | grep -o 'GLIBC_[0-9][0-9.]*' | sort -u -V | while read -r version; do
        [ "$(printf '%s\n' "${version#GLIBC_}" $newest_glibc | sort -V | tail -1)" = $newest_glibc ] ||
            echo "needs $version (newer than glibc $newest_glibc)"
    done
}

for file in "$@"; do
    faults=$( { check_attributes "$file"; check_state "$file"; check_instructions "$file";
                check_glibc "$file"; } 2>&1)
    if [ -n "$faults" ]; then
        sed "s|^|FAIL: $file: |" <<<"$faults"
        status=1
    else
        echo "ok: $file is ARMv6 + VFPv2 code in ARM state, glibc $newest_glibc's symbols at most"
    fi
done
exit $status
