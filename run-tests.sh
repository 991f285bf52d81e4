#!/usr/bin/env bash
# Builds from clean with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; then builds with ThreadSanitizer and runs the tests
# labelled "concurrency". Exits non-zero on any failure.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build=${JRX_BUILD_ROOT:-$top/build}
# JRX_JOBS limits parallel jobs on a shared machine (default: all cores).
jobs=${JRX_JOBS:-$(nproc)}

rm -rf "$build/asan" "$build/tsan"

cmake -S "$top" -B "$build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DJRX_SANITIZE=ON -DJRX_WERROR=ON -DJRX_BENCH=OFF
cmake --build "$build/asan" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build/asan" -j "$jobs" --output-on-failure --timeout 900

cmake -S "$top" -B "$build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DJRX_TSAN=ON -DJRX_WERROR=ON -DJRX_BENCH=OFF
# Only what the concurrency tests need (see jrx_concurrency_tests).
cmake --build "$build/tsan" -j "$jobs" --target jrx_concurrency_tests
# Newer kernels randomise mappings beyond what ThreadSanitizer expects;
# setarch -R runs the tests without address-space randomisation.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R ctest --test-dir "$build/tsan" -j "$jobs" -L concurrency \
  --output-on-failure --timeout 900 --no-tests=ignore
