#!/bin/sh
# Download benchmark: the engine (through DownloadEngine_bench), aria2c and
# curl fetch the same incompressible files from one nginx on 127.0.0.1, in
# three settings: "limited", where every connection is paced to 8 MiB/s on
# its own by a relay (testing/rate-relay), as a content network does,
# "unlimited", straight from nginx, and "https", straight from nginx over TLS
# with the test CA's server certificate (every tool given the test CA).
# Prints one table row per tool and setting: wall and CPU seconds, peak
# memory, the TCP connections the tool opened (from nginx's access log) and
# whether the digest matched.
#
# The engine runs twice: "engine" with N threads all active (the same N as
# aria2c -x N -s N), and "engine-a" with the engine's defaults for the
# thread count (adaptive: it starts with half of them and adds or drops
# threads by the measured throughput).
#
# Run on demand:  bench/download-engine-bench.sh BUILD_DIR [SIZES_MIB] [THREADS]
# e.g.            bench/download-engine-bench.sh build "1 64 1024" "1 4 12"
# Environment:    REPEATS=n  runs each row n times and prints the medians (default 1)
#                 CPUS=list  CPUs everything runs on, for taskset (default 0-3;
#                            "all" for no limit)
#                 RELAY=path the relay program (default: the build's)
#                 SETTINGS="limited unlimited https" which settings run (default
#                            all three; https needs the build's test CA,
#                            target jrx_test_ca)
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
SIZES=${2:-"1 64 1024"}
THREADS=${3:-"1 4 12"}
REPEATS=${REPEATS:-1}
CPUS=${CPUS:-0-3}
SETTINGS=${SETTINGS:-"limited unlimited https"}
CA_DIR="$BUILD/testing/ca"
DRIVER="$BUILD/bench/DownloadEngine_bench"
RELAY=${RELAY:-"$BUILD/testing/rate-relay/jrx_test_rate_relay"}
RATE=8388608
PIN=""
if [ "$CPUS" != all ] && command -v taskset > /dev/null; then PIN="taskset -c $CPUS"; fi
WORK=$(mktemp -d /tmp/dlbench.XXXXXX)
cleanup() {
  kill $(cat "$WORK/nginx.pid" 2>/dev/null) 2>/dev/null || true
  [ -n "${RELAY_PID:-}" ] && kill "$RELAY_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

chmod 755 "$WORK"
mkdir -p "$WORK/www" "$WORK/logs"
for s in $SIZES; do
  head -c $((s * 1048576)) /dev/urandom > "$WORK/www/f$s.bin"
  md5sum "$WORK/www/f$s.bin" | cut -d' ' -f1 > "$WORK/www/f$s.md5"
done

. "$(dirname "$0")/local-nginx.sh"
PORT=$(freeport)
TLS_PORT=$(freeport)
TLS_SERVER=""
if [ -f "$CA_DIR/server.pem" ] && [ -f "$CA_DIR/server.key" ] && [ -f "$CA_DIR/ca.pem" ]; then
  TLS_SERVER="server {
    listen 127.0.0.1:$TLS_PORT ssl;
    ssl_certificate $CA_DIR/server.pem;
    ssl_certificate_key $CA_DIR/server.key;
    root $WORK/www;
  }"
fi
# The access log gives each request's connection number: the connections a
# run opened are the distinct numbers logged during it.
start_local_nginx "$PORT" '$connection $request_method $status $body_bytes_sent' "$TLS_SERVER"
# The relay paces each connection from its first byte (a 64 KiB burst at
# most), whatever requests it carries; nginx's own limit_rate would pace
# each request instead and let a short request through at full speed.
$PIN "$RELAY" "$PORT" "$RATE" > "$WORK/relay.port" &
RELAY_PID=$!
sleep 0.5
RELAY_PORT=$(head -1 "$WORK/relay.port")

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

printf '%-9s %-9s %4s %-8s %9s %9s %9s %6s %s\n' setting size N tool wall_s cpu_s peak_MiB conns digest
run() {  # tool setting size n command...
  tool=$1; setting=$2; size=$3; n=$4; shift 4
  : > "$WORK/figures"
  digest=ok
  i=0
  while [ $i -lt "$REPEATS" ]; do
    i=$((i + 1))
    out=$WORK/out; rm -rf "$out"; mkdir -p "$out"
    : > "$WORK/logs/access.log"
    /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" $PIN "$@" > "$WORK/run.log" 2>&1 || true
    file=$(ls "$out"/*.out "$out"/f*.bin 2>/dev/null | head -1 || true)
    if [ -z "$file" ] || [ "$(md5sum "$file" | cut -d' ' -f1)" != "$(cat "$WORK/www/f$size.md5")" ]; then
      digest="bad($(tail -c 80 "$WORK/run.log" | tr "\n" " "))"
    fi
    sleep 0.1  # nginx logs a request once its connection has sent it
    conns=$(awk '{print $1}' "$WORK/logs/access.log" | sort -u | wc -l)
    set -- $(tail -1 "$WORK/time") "$@"
    echo "$1 $(echo "$2 + $3" | bc) $(echo "$4 / 1024" | bc -l) $conns" >> "$WORK/figures"
    shift 4
  done
  rm -rf "$WORK/out"
  printf '%-9s %-9s %4s %-8s %9s %9.2f %9.1f %6s %s\n' "$setting" "${size}MiB" "$n" "$tool" \
    "$(cut -d' ' -f1 "$WORK/figures" | median)" "$(cut -d' ' -f2 "$WORK/figures" | median)" \
    "$(cut -d' ' -f3 "$WORK/figures" | median)" "$(cut -d' ' -f4 "$WORK/figures" | median)" "$digest"
}
for setting in $SETTINGS; do
  scheme=http; port=$PORT; ca=""
  [ "$setting" = limited ] && port=$RELAY_PORT
  if [ "$setting" = https ]; then
    if [ -z "$TLS_SERVER" ]; then
      echo "https: no test CA in $CA_DIR (build the target jrx_test_ca)" >&2
      continue
    fi
    scheme=https; port=$TLS_PORT; ca="$CA_DIR/ca.pem"
  fi
  # The engine's driver trusts this CA file (none: the system's).
  export JRX_BENCH_CA_FILE="$ca"
  for s in $SIZES; do
    url="$scheme://127.0.0.1:$port/f$s.bin"
    for n in $THREADS; do
      run engine "$setting" "$s" "$n" "$DRIVER" "$url" "$WORK/out" "$n" 2097152 0
      [ "$n" -gt 1 ] && run engine-a "$setting" "$s" "$n" "$DRIVER" "$url" "$WORK/out" "$n"
      run aria2c "$setting" "$s" "$n" aria2c -q -x "$n" -s "$n" -k 2M --file-allocation=none \
        ${ca:+--ca-certificate="$ca"} -d "$WORK/out" -o "f$s.bin" "$url"
    done
    run curl "$setting" "$s" 1 curl -s ${ca:+--cacert "$ca"} -o "$WORK/out/f$s.bin" "$url"
  done
done
