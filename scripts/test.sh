#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Each step's start, with the time so far and the disk left, for reading a CI log.
started=$(date +%s)
elapsed() { echo $(( $(date +%s) - started )); }
step() { echo "test: $1 at $(elapsed) s, $(df -h --output=avail . | tail -1 | tr -d ' ') free"; }
# Tests write their files under the temporary folder, which may be another file system.
tmp_free() { df -h --output=avail "${TMPDIR:-/tmp}" | tail -1 | tr -d ' '; }

# A CI machine keeps only what the next step needs: the three builds together outgrow its disk.
free_build() { if [ -n "${CI:-}" ]; then rm -rf "build/$1"; fi; }

# CI stops a run at 90 minutes; the run plans for 80 of them. The full suite comes first, then the
# ThreadSanitizer and fuzz passes. A machine whose build and suite have used up so much of that
# that a pass could not end in time (a 2-core one) leaves that pass out, and says which and why.
ci_budget="${VANTOREL_CI_BUDGET:-4800}"
# A pass's time on 8 cores from a cold cache, scaled to this machine's: builds and fuzzers both
# spread over them. Measured: the ThreadSanitizer build is 241 compiles of about 6.7 s each and
# its tests 27 s (about 270 s on 8 cores); the fuzz build is 460 compiles of about 4.1 s each and
# its run 52 harnesses x 20 s over half the cores (about 510 s). The estimates keep a third more
# for a loaded machine.
cores="$(nproc)"
time_left_for() {  # <step> <seconds it may take on a cold machine with 8 cores>
  local need=$(( $2 * 8 / (cores < 8 ? cores : 8) ))
  if [ -z "${CI:-}" ] || [ $(( $(elapsed) + need )) -le "$ci_budget" ]; then return 0; fi
  echo "test: $1 left out: $(elapsed) s used, and it may take ${need} s on ${cores} cores, past the run's ${ci_budget} s"
  return 1
}
# Each pass's own time, for reading where a run's minutes went.
pass_started=0
pass_begin() { pass_started=$(date +%s); }
pass_end() { echo "test: $1 took $(( $(date +%s) - pass_started )) s"; }

bash scripts/install.sh

# Everything under AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors.
step "ci build"
pass_begin
cmake --preset ci >/dev/null
cmake --build --preset ci
pass_end "the ci build"
step "ci tests"
pass_begin
# A failed run ends by saying how much room was left, since a full disk fails the tests that
# write the largest files first.
ctest --preset ci || { rc=$?; step "the ci tests failed (exit $rc)"; echo "test: $(tmp_free) free in ${TMPDIR:-/tmp}"; exit "$rc"; }
pass_end "the ci tests"
free_build ci

# Concurrency-heavy core layers under ThreadSanitizer (they link no MLX).
if time_left_for "the ThreadSanitizer run" 400; then
  step "ThreadSanitizer build"
  pass_begin
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan --target platform_core_tests catalogkit_residency_tests catalogkit_memory_tests \
    catalogkit_pipeline_core_tests sync_core_collection_tests agentkit_tests catalogkit_agentstore_tests \
    platform_backend_tests sync_core_hls_client_tests sync_core_job_tests sync_core_file_sync_tests \
    sync_core_hls_fetch_tests director_core_tests catalogkit_keyword_index_tests
  ctest --preset tsan -L core
  pass_end "the ThreadSanitizer pass"
  free_build tsan
fi

# Each reader of outside bytes fuzzed for a short fixed time over its seed corpus (clang). The ci
# tests above already replay every harness's seeds and regressions.
if time_left_for "the fuzz run" 700; then
  step "fuzz build"
  pass_begin
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  bash scripts/fuzz.sh 20
  pass_end "the fuzz pass"
  free_build fuzz
fi
step "done"
