#!/usr/bin/env bash
# Pd opens externals with RTLD_GLOBAL, so anything else an external exports
# could clash with another library's symbols: only <class>_setup and
# <class>_new may be visible.  A Windows external (.dll) must also be a
# PE32+ DLL for x86-64 that needs no DLL but Windows' own and pd.dll.  A
# macOS external is read through by macos/check_macho.py.
#   check_exports.sh EXTERNAL CLASS
set -u
external=$1 class=$2
want=$(printf '%s\n' "${class}_new" "${class}_setup" | sort | tr '\n' ' ')
here=$(cd "$(dirname "$0")" && pwd)
case $external in
*.d_fat|*.darwin-*)
    floatsize=32
    case $external in *-64.so) floatsize=64 ;; esac
    exec "$here/macos/check_macho.py" "$external" "$class" $floatsize \
        "$here/../cmake/pd.def" "$here/../cmake/macos-libc++.tbd"
    ;;
*.dll)
    dump=$(${OBJDUMP:-x86_64-w64-mingw32-objdump} -p "$external") || exit 1
    if ! grep -q 'file format pei-x86-64' <<<"$dump"; then
        echo "FAIL: $external is not a PE32+ x86-64 image"; exit 1
    fi
    got=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
          awk '/\]/ && NR > 1 {print $NF}' | sort | tr '\n' ' ')
    needs=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | sort | tr '\n' ' ')
    if [ "$needs" != "KERNEL32.dll msvcrt.dll pd.dll " ]; then
        echo "FAIL: $external needs: $needs(want: KERNEL32.dll msvcrt.dll pd.dll)"; exit 1
    fi
    ;;
*)
    got=$(nm -D --defined-only "$external" | awk '{print $3}' | sort | tr '\n' ' ')
    ;;
esac
if [ "$got" != "$want" ]; then
    echo "FAIL: $external exports: $got (want: $want)"; exit 1
fi
echo "ok: $external exports $got"
