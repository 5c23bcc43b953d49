#!/usr/bin/env bash
# Runs the differential fuzzer for a bounded time, starting from the
# committed seeds (fuzz/corpus, never written to) and what earlier runs kept
# in <build>/corpus.  Prints libFuzzer's totals; on a failure, the report
# (a mismatch names the message and the history before it) and the input
# saved under <build>/artifacts/.
#   fuzz/run.sh <build folder> <seconds>
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2
mkdir -p "$build/corpus" "$build/artifacts"
log="$build/fuzz.log"
"$build/fuzz/moments_fuzz" -max_total_time="$seconds" -max_len=1024 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus" fuzz/corpus >"$log" 2>&1
status=$?
if [ $status -ne 0 ]; then
  echo "fuzz: FAILED (exit $status); the end of $log:"
  tail -n 60 "$log"
  exit $status
fi
grep -E '^(stat::|moments_fuzz:)|DONE' "$log" | sed 's/^/fuzz: /'
