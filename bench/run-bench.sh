#!/usr/bin/env bash
# Runs the benchmarks on demand and prints one table: the unzip benchmark
# (the archive reader against the system's unzip tools), the loading time of
# dictionaries with many keys in one bucket of their hash, the download
# engine's benchmark (against aria2c and curl, when it is in the tree), the
# bytes a download fetches again when it is killed at random points, and the
# times of a whole silent install and of a whole install in the window (on a
# private X server) against the local package service (run-demo.sh and
# run-demo.sh --window). Builds a release tree with the benchmarks in
# build/bench, as the invoking user; only the two installs run as root
# (run-demo.sh runs them through sudo).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${JRX_BUILD_ROOT:-$top/build}/bench
jobs=${JRX_JOBS:-$(nproc)}
work=$(mktemp -d /tmp/jrx-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJRX_BENCH=ON >/dev/null
targets=(UnzipHandler_bench Dictionary_bench)
# The download benchmarks; the first paces its limited setting through the
# rate relay and serves its https setting with the test CA's certificate.
[ -f "$top/bench/DownloadEngine_bench.cpp" ] && targets+=(DownloadEngine_bench jrx_test_rate_relay jrx_test_ca)
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

rows="$work/rows"
: >"$rows"
row() { printf '%-16s|%-34s|%-14s|%s\n' "$1" "$2" "$3" "$4" >>"$rows"; }

# Unzip: one title line per archive, then "  <tool>  <seconds> s".
"$build/bench/UnzipHandler_bench" >"$work/unzip.log" 2>&1 || true
title=""
while IFS= read -r line; do
  if [[ $line =~ ^\ \ ([^ ]+)\ +([0-9.]+)\ s$ ]]; then
    row unzip "$title" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]} s"
  elif [[ $line =~ ^\ \ ([^ ]+)\ +failed$ ]]; then
    row unzip "$title" "${BASH_REMATCH[1]}" failed
  elif [[ $line != Preparing* && $line != Best* && -n $line ]]; then
    title=$line
  fi
done <"$work/unzip.log"

# Dictionary loading: one row per key count, keys in one bucket of the
# files' hash and keys spread over all buckets, with the growth of the time
# from the row before (about 2x when the keys double: linear).
"$build/bench/Dictionary_bench" >"$work/dictionary.log" 2>&1 || true
tail -n +2 "$work/dictionary.log" | while read -r keys one s1 g1 spread s2 g2 rest; do
  [[ $keys =~ ^[0-9]+$ ]] || continue
  if [[ $g1 == *x ]]; then
    row dictionary "$keys keys" jrx "one bucket $one s ($g1), spread $spread s ($g2)"
  else
    row dictionary "$keys keys" jrx "one bucket $one s, spread $g1 s"
  fi
done

# Download engine: its script prints a header and one row per run.
if [ -x "$top/bench/download-engine-bench.sh" ] && [ -x "$build/bench/DownloadEngine_bench" ]; then
  "$top/bench/download-engine-bench.sh" "$build" "64" "1 4 12" >"$work/dl.log" 2>&1 || true
  grep -E '^(limited|unlimited|https) ' "$work/dl.log" | while read -r setting size n tool wall cpu mem conns digest; do
    [ -n "${digest:-}" ] || continue
    row download "$setting $size, $n connection(s)" "$tool" \
      "$wall s wall, $cpu s cpu, $mem MiB, $conns connection(s) opened, $digest"
  done
  if ! grep -q '^download' "$rows"; then
    row download "(the benchmark failed)" - "$(tail -n 1 "$work/dl.log")"
  fi
else
  row download "(engine benchmark not in the tree)" - -
fi

# Download killed at random points: the bytes fetched again, one row per
# thread count: "killed <kills>x <size>, <N> connection(s)".
if [ -x "$top/bench/download-kill-bench.sh" ] && [ -x "$build/bench/DownloadEngine_bench" ]; then
  "$top/bench/download-kill-bench.sh" "$build" 256 "1 4 12" 8 >"$work/kill.log" 2>&1 || true
  tail -n +2 "$work/kill.log" | while read -r setting size n tool kills mib pct queued digest; do
    [ -n "${digest:-}" ] || continue
    row "download killed" "${kills}x $size, $n connection(s)" "$tool" \
      "$mib MiB ($pct %) fetched again, $queued MiB of it in sockets, $digest"
  done
  if ! grep -q '^download killed' "$rows"; then
    row "download killed" "(the benchmark failed)" - "$(tail -n 1 "$work/kill.log")"
  fi
fi

# A whole silent install, as run-demo.sh runs it (build not counted).
JRX_SKIP_DEPS=1 JRX_JOBS=$jobs "$top/run-demo.sh" >"$work/demo.log" 2>&1 || true
result=$(grep '^== Result' "$work/demo.log" | sed 's/^== Result: //')
row "silent install" "jrx --mode=silent, local service" jrx "${result:-did not run}"

# A whole install in the window on a private X server (Xvfb), screenshots
# taken; the build above is reused.
JRX_SKIP_DEPS=1 JRX_JOBS=$jobs "$top/run-demo.sh" --window >"$work/window.log" 2>&1 || true
result=$(grep '^== Result' "$work/window.log" | sed 's/^== Result: //')
row "window install" "jrx (window, Xvfb), local service" jrx "${result:-did not run}"

printf '%-16s|%-34s|%-14s|%s\n' benchmark case tool figure
printf '%s\n' "----------------+----------------------------------+--------------+------------------------------"
cat "$rows"
