#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install.sh

# Concurrency-heavy core layers under ThreadSanitizer (they link no MLX).
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target platform_core_tests catalogkit_residency_tests catalogkit_memory_tests \
  catalogkit_pipeline_core_tests sync_core_collection_tests agentkit_tests catalogkit_agentstore_tests \
  platform_backend_tests sync_core_hls_client_tests sync_core_job_tests
ctest --preset tsan -L core

# Each reader of outside bytes fuzzed for a short fixed time over its seed corpus (clang).
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bash scripts/fuzz.sh 20

# Everything under AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors.
cmake --preset ci >/dev/null
cmake --build --preset ci
ctest --preset ci
