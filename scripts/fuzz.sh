#!/usr/bin/env bash
# Runs libFuzzer harnesses of the fuzz preset over their committed seed corpus for a fixed time
# each, one after another. New inputs go to a scratch folder; a fault leaves its input in
# build/fuzz/artifacts/, the other harnesses still run, and the run fails at the end (turn it into tests/fuzz/regressions/<harness>/<name>).
# Usage: scripts/fuzz.sh [seconds per harness, default 20] [harness ...]   (build the preset first)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The libraries' own known leaks (libx265's encoder blocks) are the test suite's suppressions.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0}"

seconds="${1:-20}"
[ $# -gt 0 ] && shift
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  for dir in tests/fuzz/corpus/*/; do harnesses+=("$(basename "$dir")"); done
fi

bin=build/fuzz/tests/fuzz
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
failed=()
for h in "${harnesses[@]}"; do
  work="$(mktemp -d)"
  log="$artifacts/$h.log"
  rc=0
  "$bin/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$h-" "$work" "tests/fuzz/corpus/$h" >"$log" 2>&1 || rc=$?
  rm -rf "$work"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ $rc -ne 0 ]; then
    tail -n 40 "$log"
    echo "fuzz: $h FAILED after ${runs:-?} runs (exit $rc); input and log in $artifacts/"
    failed+=("$h")
    continue
  fi
  echo "fuzz: $h clean, ${runs:-?} runs in ${seconds}s"
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: ${#failed[@]} harness(es) failed: ${failed[*]}"
  exit 1
fi
