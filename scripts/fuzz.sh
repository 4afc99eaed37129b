#!/usr/bin/env bash
# Runs libFuzzer harnesses of the fuzz preset over their committed seed corpus for a fixed time
# each, several at once (FUZZ_JOBS, default half the cores). New inputs go to scratch folders; a
# fault leaves its input in build/fuzz/artifacts/, the other harnesses still run, and the run fails
# at the end (turn the input into tests/fuzz/regressions/<harness>/<name>).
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
jobs="${FUZZ_JOBS:-$(( $(nproc) / 2 ))}"
[ "$jobs" -ge 1 ] || jobs=1

bin=build/fuzz/tests/fuzz
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"

# One harness: its log in the artifacts folder, its exit status as the result.
run_one() {
  local h="$1" work rc=0
  work="$(mktemp -d)"
  "$bin/fuzz_$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$h-" "$work" "tests/fuzz/corpus/$h" >"$artifacts/$h.log" 2>&1 || rc=$?
  rm -rf "$work"
  echo "$rc" >"$artifacts/$h.rc"
}

running=0
for h in "${harnesses[@]}"; do
  rm -f "$artifacts/$h.rc"
  run_one "$h" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=()
for h in "${harnesses[@]}"; do
  log="$artifacts/$h.log"
  rc="$(cat "$artifacts/$h.rc" 2>/dev/null || echo 1)"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -1)"
  if [ "$rc" -ne 0 ]; then
    tail -n 40 "$log" || true
    echo "fuzz: $h FAILED after ${runs:-?} runs (exit $rc); input and log in $artifacts/"
    failed+=("$h")
  else
    echo "fuzz: $h clean, ${runs:-?} runs in ${seconds}s"
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: ${#failed[@]} harness(es) failed: ${failed[*]}"
  exit 1
fi
