#!/usr/bin/env bash
# Runs the differential fuzzers (one per precision) for a bounded time, from the
# committed seeds (fuzz/corpus, never written to) and what earlier runs kept
# in <build>/corpus.  Prints libFuzzer's totals; on a failure, the report
# (a mismatch names the message and the history before it) and the input
# saved under <build>/artifacts/<fuzzer>/.
#   fuzz/run.sh <build folder> <seconds>
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
seconds=$2
# Each precision's fuzzer in turn, for that long each, with a corpus of
# its own (the seeds are the same).
for fuzzer in moments_fuzz moments_fuzz_64; do
  mkdir -p "$build/corpus/$fuzzer" "$build/artifacts/$fuzzer"
  log="$build/$fuzzer.log"
  "$build/fuzz/$fuzzer" -max_total_time="$seconds" -max_len=1024 -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$fuzzer/" \
    "$build/corpus/$fuzzer" fuzz/corpus >"$log" 2>&1
  status=$?
  if [ $status -ne 0 ]; then
    echo "fuzz: $fuzzer FAILED (exit $status); the end of $log:"
    tail -n 60 "$log"
    exit $status
  fi
  grep -E '^(stat::|moments_fuzz:)|DONE' "$log" | sed "s/^/fuzz: $fuzzer: /"
done
