#!/usr/bin/env bash
# Builds from clean with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test; then builds with ThreadSanitizer and runs the tests
# labelled "concurrency". Exits non-zero on any failure.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build=${JRX_BUILD_ROOT:-$top/build}
# JRX_JOBS limits parallel jobs on a shared machine (default: all cores).
jobs=${JRX_JOBS:-$(nproc)}
# Most tests spend their time waiting (for servers, time-outs, other
# processes), so more of them run at once than there are cores; JRX_TEST_JOBS
# sets how many.
test_jobs=${JRX_TEST_JOBS:-$((jobs * 2 > 8 ? jobs * 2 : 8))}

# ctest starts the longest tests first when it has their times from an
# earlier run: they are kept across the clean builds.
costs=$build/ctest-costs
mkdir -p "$costs"
for tree in asan tsan; do
  if [ -f "$build/$tree/Testing/Temporary/CTestCostData.txt" ]; then
    cp "$build/$tree/Testing/Temporary/CTestCostData.txt" "$costs/$tree.txt"
  fi
done
restore_costs() {
  if [ -f "$costs/$1.txt" ]; then
    mkdir -p "$build/$1/Testing/Temporary"
    cp "$costs/$1.txt" "$build/$1/Testing/Temporary/CTestCostData.txt"
  fi
}

rm -rf "$build/asan" "$build/tsan"

# The sanitizer trees are built with clang where it is installed: it compiles
# them in well under half the time g++ takes, which matters on a two-core
# machine. Optimised a little and with line tables only, for the same reason;
# sanitizer reports still name every file and line.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DJRX_WERROR=ON -DJRX_BENCH=OFF)
if command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1; then
  flags+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG"
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG")
fi

cmake -S "$top" -B "$build/asan" "${flags[@]}" -DJRX_SANITIZE=ON
cmake --build "$build/asan" -j "$jobs"
restore_costs asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$build/asan" -j "$test_jobs" --output-on-failure --timeout 900

cmake -S "$top" -B "$build/tsan" "${flags[@]}" -DJRX_TSAN=ON
# Only what the concurrency tests need (see jrx_concurrency_tests).
cmake --build "$build/tsan" -j "$jobs" --target jrx_concurrency_tests
restore_costs tsan
# Newer kernels randomise mappings beyond what ThreadSanitizer expects;
# setarch -R runs the tests without address-space randomisation. The
# suppressions cover what uninstrumented libraries synchronise on their own.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$top/testing/tsan-suppressions.txt \
  setarch "$(uname -m)" -R ctest --test-dir "$build/tsan" -j "$test_jobs" -L concurrency \
  --output-on-failure --timeout 900 --no-tests=ignore
