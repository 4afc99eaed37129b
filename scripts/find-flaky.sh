#!/usr/bin/env bash
# Finds tests that fail only now and then: runs the ci tests again and again while stress-ng keeps
# every core and part of the memory busy, as a loaded CI machine does, and lists each test that
# failed at least once with the log of its failure.
#
#   scripts/find-flaky.sh [ctest arguments]       e.g. scripts/find-flaky.sh -R 'SyncCoordinator|LibraryPage'
#
# Environment:
#   FLAKY_ROUNDS   ctest runs, each repeating every test until it fails, at most FLAKY_REPEAT times (1)
#   FLAKY_REPEAT   repeats per test and round (3)
#   FLAKY_JOBS     tests at once (the ci preset's 8)
#   FLAKY_LOAD     0: no load of its own, for a machine that is busy already (1)
#   FLAKY_LOG      where the logs go (build/ci/flaky)
# Exit status 0 when no test failed, 1 when one did, 2 on a usage or set-up error. The ci build
# must exist (cmake --build --preset ci).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

rounds="${FLAKY_ROUNDS:-1}"
repeat="${FLAKY_REPEAT:-3}"
jobs="${FLAKY_JOBS:-8}"
load="${FLAKY_LOAD:-1}"
logs="${FLAKY_LOG:-build/ci/flaky}"
[ -f build/ci/CTestTestfile.cmake ] || { echo "find-flaky: no ci build under build/ci" >&2; exit 2; }
mkdir -p "$logs"

stress_pid=""
stop_load() { if [ -n "$stress_pid" ]; then kill "$stress_pid" 2>/dev/null || true; wait "$stress_pid" 2>/dev/null || true; fi; }
trap stop_load EXIT

if [ "$load" != 0 ]; then
  command -v stress-ng >/dev/null || { echo "find-flaky: stress-ng missing (scripts/install.sh)" >&2; exit 2; }
  # One CPU hog per core beside the tests' own jobs: a load of about twice the cores, as CI
  # machines showed when tests timed out. The memory workers share a quarter of what is free, so
  # that the tests keep room and are not killed for want of memory.
  cores="$(nproc)"
  vm=$(( cores / 4 > 0 ? cores / 4 : 1 ))
  free_mb=$(( $(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) / 1024 ))
  stress-ng --cpu "$cores" --vm "$vm" --vm-bytes "$(( free_mb / 4 / vm ))m" --vm-keep --quiet \
    >"$logs/stress-ng.log" 2>&1 &
  stress_pid=$!
  echo "find-flaky: stress-ng on $cores CPU and $vm memory workers (pid $stress_pid)"
fi

failed="$logs/failed.txt"
: >"$failed"
for round in $(seq 1 "$rounds"); do
  echo "find-flaky: round $round of $rounds, each test up to $repeat times, $jobs at once"
  rm -f build/ci/Testing/Temporary/LastTestsFailed.log
  # ctest's own exit status only says that something failed; the list below says what.
  ctest --preset ci -j "$jobs" --repeat "until-fail:$repeat" --output-on-failure "$@" \
    >"$logs/round-$round.log" 2>&1 || true
  # ctest writes the failures of its last run as "number:name", one a line.
  if [ -f build/ci/Testing/Temporary/LastTestsFailed.log ]; then
    cut -d: -f2- build/ci/Testing/Temporary/LastTestsFailed.log | sed "s/$/\tround $round/" >>"$failed"
  fi
  grep -E "^[0-9]+% tests passed|^Total Test time" "$logs/round-$round.log" || true
done

if [ ! -s "$failed" ]; then
  echo "find-flaky: no test failed"
  exit 0
fi
echo "find-flaky: tests that failed at least once (their output is in $logs/round-N.log):"
sort "$failed" | awk -F'\t' '{ rounds[$1] = rounds[$1] ", " $2 } END { for (t in rounds) print "  " t " (" substr(rounds[t], 3) ")" }' | sort
exit 1
