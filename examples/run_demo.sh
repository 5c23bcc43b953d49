#!/usr/bin/env bash
# Runs examples/demo.pd in headless Pd and shows, as a table, what the two
# objects report on its noisy signal.  PD names the pd command (default: pd),
# PD_WRAPPER prefixes it.
#   run_demo.sh [BUILD_DIR]
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
out=$(timeout 60 ${PD_WRAPPER:-} "${PD:-pd}" -nogui -batch -noprefs -stderr -path "$build" -open "$here/demo.pd" \
          -send "pd quit" 2>&1)
rc=$?
cat <<'TEXT'
examples/demo.pd in headless Pd: 300 noisy values (uniform noise of +-1)
around 10, around 20 from the 151st on, and one glitch of about 100 at
the 225th.

          [runstat]: every value so far   [slidestat 50]: the last 50 values
  value       mean   deviation               mean   deviation      max
TEXT
# the patch prints "N | running: mean M dev D | last 50: mean M dev D max X"
printf '%s\n' "$out" | grep -v '^verbose(' | awk '
    $2 == "|" && $3 == "running:" {
        printf "  %5s   %8s   %9s            %8s   %9s   %6s\n", $1, $5, $7, $12, $14, $16
        next }
    { print "  " $0 }'
cat <<'TEXT'

The running mean ends between the two levels and its deviation keeps both
the step and the glitch; the window follows the new level within 50 values
and forgets the glitch once it has slid out (from the 275th value on).
TEXT
exit $rc
