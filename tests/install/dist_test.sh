#!/usr/bin/env bash
# `make dist`: the deken package of the library.  Made with DEKEN=none, so
# nothing is fetched: the archive must be what deken makes, a ZIP holding the
# moments/ folder, with its SHA-256 and the object list beside it, and the
# unpacked folder must load in Pd the way `deken install` would leave it.
# The package holds every platform's externals in both precisions side by
# side: each binary must be built for its platform and export no more than a
# Pd class needs (a macOS one is read through as tests/macos reads it), and
# every Pd of a platform must load its own from the one folder: Debian 12's
# 0.53.1 and Debian 13's float 0.55.2 the float build, the double 0.55.2
# (pd64) the double one (the ARM ones run under qemu-user, from the cross
# builds the package was made with; the Windows Pds load the DLLs in the
# tests windows_package_test.sh runs; no Pd here loads the macOS files).
# Pd 0.57.1's own deken plugin reads the package's name: its name, version
# and platforms, each of which must be one a Pd on it takes for its own.
#   dist_test.sh SOURCE_DIR BUILD_DIR PD PD_EXTENSION PD_EXTENSION_64 VERSION
set -u
src=$1 build=$2 pd=$3 ext=$4 ext64=$5 version=$6
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/common.sh"

# deken's name for the platform (a name twice: one build under two names),
# the externals' extension, the ELF class and
# machine `readelf -h` shows (with the float ABI on 32-bit ARM) or the PE
# format objdump names, and the Pds that load them, comma-separated (- for
# none), in the order of the package's name
arm64=$src/build-arm64 armhf=$src/build-armhf
platforms=(
    "Linux-amd64-32 $ext ELF64/X86-64 $pd,$build/pd055"
    "Linux-amd64-64 $ext64 ELF64/X86-64 $build/pd64"
    "Linux-arm64-32 l_arm64 ELF64/AArch64 $arm64/pd,$arm64/pd055"
    "Linux-arm64-64 linux-arm64-64.so ELF64/AArch64 $arm64/pd64"
    "Linux-armv6-32 l_arm ELF32/ARM/hard-float $armhf/pd,$armhf/pd055"
    "Linux-armv6-64 linux-armv6-64.so ELF32/ARM/hard-float -"
    "Linux-armv6-64 linux-armv7-64.so ELF32/ARM/hard-float $armhf/pd64"
    "Windows-amd64-32 dll pei-x86-64 -"
    "Windows-amd64-64 windows-amd64-64.dll pei-x86-64 -"
    "Darwin-amd64-32 d_fat Mach-O/x86_64,arm64 -"
    "Darwin-arm64-32 d_fat Mach-O/x86_64,arm64 -"
    "Darwin-amd64-64 darwin-fat-64.so Mach-O/x86_64,arm64 -"
    "Darwin-arm64-64 darwin-fat-64.so Mach-O/x86_64,arm64 -"
)
binary_kind() {
    case $1 in
    *.dll) x86_64-w64-mingw32-objdump -f "$1" | sed -n 's/.*file format //p' ;;
    *.d_fat|*.darwin-*) echo "Mach-O/$(llvm-lipo-14 -archs "$1" | xargs | tr ' ' ,)" ;;
    *) readelf -h "$1" | awk -F ': *' '
           $1 ~ /Class/ { class = $2 } $1 ~ /Machine/ { n = split($2, w, " "); machine = w[n] }
           $1 ~ /Flags/ && /hard-float/ { abi = "/hard-float" }
           END { print class "/" machine abi }' ;;
    esac
}

# the package stays in BUILD_DIR/package for the tests that install it elsewhere
out=$build/package
rm -rf "$out"
run_make dist BUILD="$build" PD_EXTENSION="$ext" PD_EXTENSION_64="$ext64" DISTDIR="$out" \
    DEKEN=none ARM64_BUILD="$arm64" ARMHF_BUILD="$armhf" WINDOWS_BUILD="$src/build-windows" \
    MACOS_BUILD="$src/build-macos"
dek="$out/moments[v$version]$(for platform in "${platforms[@]}"; do
                                  echo "${platform%% *}"; done | uniq | xargs printf '(%s)').dek"
[ -f "$dek" ] || fail "no $(basename "$dek"); made: $(ls "$out")"
# the name as Pd's own deken reads it (Pd 0.57.1's plugin, unpacked by make deps)
deken_plugin=$src/build-pd057/deken
if [ -f "$deken_plugin/usr/lib/puredata/tcl/pd_deken.tcl" ]; then
    names=()
    # each platform once, as in the name (a build under two names is one)
    last=
    for platform in "${platforms[@]}"; do
        [ "$last" = "${platform%% *}" ] || names+=("${platform%% *}")
        last=${platform%% *}
    done
    tclsh "$here/deken_name.tcl" "$deken_plugin/usr/lib/puredata/tcl/pd_deken.tcl" \
        "$(basename "$dek")" moments "$version" "${names[@]}" || fail "deken does not read the name so"
else
    cat "$deken_plugin/.not-served" 2>/dev/null >>"$tmp/missing" ||
        echo "Pd 0.57.1's deken plugin is missing (make deps unpacks it)" >>"$tmp/missing"
fi
[ "$(head -c 2 "$dek")" = PK ] || fail "the .dek is not a ZIP archive"

listed=$(cmake -E tar tf "$dek" | grep -v '/$' | LC_ALL=C sort | xargs)
want=$(for platform in "${platforms[@]}"; do
           read -r _ ext _ _ <<<"$platform"; ext64=$ext library_files
       done | xargs -n 1 | LC_ALL=C sort -u | sed 's|^|moments/|' | xargs)
[ "$listed" = "$want" ] || fail "archive holds: $listed"

[ "$(cat "$dek.sha256")" = "$(sha256sum "$dek" | cut -d ' ' -f 1)" ] ||
    fail "the .sha256 does not match the archive"

# one line per object, with the description its help patch gives
objects=$(cut -f 1 "$dek.txt" | xargs)
[ "$objects" = "runstat slidestat" ] || fail "object list names: $objects"
grep -q 'DEKEN GENERATED' "$dek.txt" && fail "a help patch lacks its DESCRIPTION"
grep -q $'^slidestat\tcount maximum minimum mean and population standard deviation of a sliding window' "$dek.txt" ||
    fail "slidestat's description: $(cat "$dek.txt")"

# the version the package is named after is the one the patches show
grep -q "^#X text [0-9]* [0-9]* VERSION $version;" "$src/help/moments-meta.pd" ||
    fail "moments-meta.pd does not say VERSION $version"
for help in runstat-help slidestat-help; do
    grep -q "updated for moments version $version;" "$src/help/$help.pd" ||
        fail "$help.pd's footer does not show version $version"
done

# PD_WRAPPER (a sanitizer's runtime, say) is for the host's Pd only
host_wrapper=${PD_WRAPPER:-}
mkdir "$tmp/extra"
(cd "$tmp/extra" && cmake -E tar xf "$dek") || fail "cannot unpack the archive"
for platform in "${platforms[@]}"; do
    read -r name extension kind platform_pds <<<"$platform"
    for class in runstat slidestat; do
        binary=$tmp/extra/moments/$class.$extension
        [ "$(binary_kind "$binary")" = "$kind" ] ||
            fail "$class.$extension for $name is $(binary_kind "$binary"), not $kind"
        "$here/../check_exports.sh" "$binary" $class >"$tmp/exports.log" ||
            fail "$(cat "$tmp/exports.log")"
        # every 32-bit Raspberry Pi, the ARMv6 ones too
        if [ "$kind" = ELF32/ARM/hard-float ]; then
            "$here/../cross/check_armv6.sh" "$binary" >"$tmp/armv6.log" || fail "$(cat "$tmp/armv6.log")"
        fi
    done
    [ "$platform_pds" = - ] && continue
    for platform_pd in ${platform_pds//,/ }; do
        case $platform_pd in
        "$build"/*|"$pd") PD_WRAPPER=$host_wrapper ;;
        *) PD_WRAPPER= ;;
        esac
        pd=$platform_pd expect_objects_work -path "$tmp/extra/moments"
    done
done
skip_if_missing
echo "ok: $(basename "$dek") with its .sha256 and .txt, loaded by every Pd of each Linux platform"
