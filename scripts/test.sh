#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Each step's start, with the time so far and the disk left, for reading a CI log.
started=$(date +%s)
step() { echo "test: $1 at $(( $(date +%s) - started )) s, $(df -h --output=avail . | tail -1 | tr -d ' ') free"; }

bash scripts/install.sh

# Concurrency-heavy core layers under ThreadSanitizer (they link no MLX).
step "ThreadSanitizer build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target platform_core_tests catalogkit_residency_tests catalogkit_memory_tests \
  catalogkit_pipeline_core_tests sync_core_collection_tests agentkit_tests catalogkit_agentstore_tests \
  platform_backend_tests sync_core_hls_client_tests sync_core_job_tests sync_core_file_sync_tests \
  sync_core_hls_fetch_tests director_core_tests
ctest --preset tsan -L core

# A CI machine keeps only what the next step needs: the three builds together outgrow its disk.
free_build() { if [ -n "${CI:-}" ]; then rm -rf "build/$1"; fi; }
free_build tsan

step "fuzz build"
# Each reader of outside bytes fuzzed for a short fixed time over its seed corpus (clang).
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bash scripts/fuzz.sh 20
free_build fuzz

# Everything under AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors.
step "ci build"
cmake --preset ci >/dev/null
cmake --build --preset ci
step "ci tests"
ctest --preset ci
step "done"
