#!/usr/bin/env bash
# Pd opens externals with RTLD_GLOBAL, so anything else an external exports
# could clash with another library's symbols: only <class>_setup and
# <class>_new may be visible.
#   check_exports.sh EXTERNAL CLASS
set -u
external=$1 class=$2
got=$(nm -D --defined-only "$external" | awk '{print $3}' | sort | tr '\n' ' ')
want=$(printf '%s\n' "${class}_new" "${class}_setup" | sort | tr '\n' ' ')
if [ "$got" != "$want" ]; then
    echo "FAIL: $external exports: $got (want: $want)"; exit 1
fi
echo "ok: $external exports $got"
