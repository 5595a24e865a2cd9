#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: all of them under
# AddressSanitizer + UndefinedBehaviorSanitizer, the concurrency ones under
# ThreadSanitizer as well. Build folders are reused between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build/asan -G Ninja -DTW_SANITIZE=address
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

cmake -S . -B build/tsan -G Ninja -DTW_SANITIZE=thread
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -L concurrency --output-on-failure -j "$jobs"
