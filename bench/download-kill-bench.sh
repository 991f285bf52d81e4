#!/bin/sh
# Download kill benchmark: how many bytes a download fetches again when its
# process is killed (SIGKILL) at random points and started again, at full
# loopback speed. The engine (through DownloadEngine_bench) fetches one
# incompressible file from nginx on 127.0.0.1; it is killed KILLS times, each
# time once a random part of an equal share of the file more is on disk (the
# driver kills itself, so the point does not depend on how fast a watcher
# reacts), then a last run finishes the file from its resume file. nginx's
# access log gives the body bytes it sent for the file; what it sent beyond
# the file's size is what the kills cost. Of that, what sat in the TCP
# sockets' queues at the kills (sent by nginx, never read by the process) is
# printed apart. One row per thread count: the kills, the extra MiB and per
# cent of the file, the MiB in socket queues, and whether the digest matched.
#
# Run on demand:  bench/download-kill-bench.sh BUILD_DIR [SIZE_MIB] [THREADS] [KILLS]
# e.g.            bench/download-kill-bench.sh build 256 "1 4 12" 8
# Environment:    REPEATS=n  runs each row n times and prints the medians (default 1)
#                 SEED=n     seed of the kill points (default 1)
#                 CPUS=list  CPUs everything runs on, for taskset (default 0-3;
#                            "all" for no limit)
#                 VERBOSE=1  prints the kill points of each row and keeps its
#                            access log in /tmp
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
SIZE=${2:-256}
THREADS=${3:-"1 4 12"}
KILLS=${4:-8}
REPEATS=${REPEATS:-1}
SEED=${SEED:-1}
CPUS=${CPUS:-0-3}
DRIVER="$BUILD/bench/DownloadEngine_bench"
PIN=""
if [ "$CPUS" != all ] && command -v taskset > /dev/null; then PIN="taskset -c $CPUS"; fi
WORK=$(mktemp -d /tmp/dlkill.XXXXXX)
cleanup() {
  kill $(cat "$WORK/nginx.pid" 2>/dev/null) 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
. "$(dirname "$0")/local-nginx.sh"

chmod 755 "$WORK"
mkdir -p "$WORK/www" "$WORK/logs"
head -c $((SIZE * 1048576)) /dev/urandom > "$WORK/www/f.bin"
DIGEST=$(md5sum "$WORK/www/f.bin" | cut -d' ' -f1)
BYTES=$((SIZE * 1048576))

PORT=$(freeport)
start_local_nginx "$PORT" '$request_method $body_bytes_sent $http_range $connection'
sleep 0.3
URL="http://127.0.0.1:$PORT/f.bin"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# Body bytes nginx sent for GETs since the log was emptied (requests cut by
# a kill are logged with what was sent before).
sent() { awk '$1 == "GET" {s += $2} END {printf "%d\n", s}' "$WORK/logs/access.log"; }

printf '%-8s %-9s %4s %-8s %5s %9s %7s %10s %s\n' setting size N tool kills extra_MiB extra_% queued_MiB digest
for n in $THREADS; do
  : > "$WORK/figures"
  digest=ok
  r=0
  while [ $r -lt "$REPEATS" ]; do
    r=$((r + 1))
    out=$WORK/out; rm -rf "$out"; mkdir -p "$out"
    : > "$WORK/logs/access.log"
    # KILLS random points, each after a random part (a fifth to all) of an
    # equal share of the file is on disk in that run, so that the download
    # moves on between the kills but never finishes early.
    shares=$(awk -v seed="$SEED$r$n" -v k="$KILLS" -v b="$BYTES" \
      'BEGIN {srand(seed); for (i = 0; i < k; i++) printf "%d\n", (0.2 + 0.8 * rand()) * b / (k + 1)}')
    [ -n "${VERBOSE:-}" ] && echo "N=$n kills after these bytes more on disk:" $shares >&2
    : > "$WORK/queues"
    early=0
    for share in $shares; do
      # The driver kills itself once this share more is on disk.
      if $PIN "$DRIVER" "$URL" "$out" "$n" 2097152 0 "$share" > "$WORK/run.log" 2>> "$WORK/queues"; then
        early=$((early + 1))
      fi
      sleep 0.05  # nginx logs the requests the kill cut
    done
    $PIN "$DRIVER" "$URL" "$out" "$n" 2097152 0 > "$WORK/run.log" 2>&1 || true
    sleep 0.2
    file="$out/engine.out"
    if [ ! -f "$file" ] || [ "$(md5sum "$file" | cut -d' ' -f1)" != "$DIGEST" ]; then
      digest="bad($(tail -c 80 "$WORK/run.log" | tr "\n" " "))"
    fi
    [ -n "${VERBOSE:-}" ] && cp "$WORK/logs/access.log" "/tmp/dlkill-access-$n-$r.log"
    extra=$(( $(sent) - BYTES ))
    queued=$(awk '/^socket queues/ {s += $3} END {printf "%d\n", s}' "$WORK/queues")
    echo "$extra $queued" >> "$WORK/figures"
    # A run that finished before its kill makes the row meaningless.
    [ "$early" = 0 ] || digest="$digest,${early}_ended_before_their_kill"
  done
  extra=$(cut -d' ' -f1 "$WORK/figures" | median)
  queued=$(cut -d' ' -f2 "$WORK/figures" | median)
  printf '%-8s %-9s %4s %-8s %5s %9.1f %7.1f %10.1f %s\n' killed "${SIZE}MiB" "$n" engine "$KILLS" \
    "$(echo "$extra / 1048576" | bc -l)" "$(echo "100 * $extra / $BYTES" | bc -l)" \
    "$(echo "$queued / 1048576" | bc -l)" "$digest"
done
