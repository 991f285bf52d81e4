#!/bin/sh
# Download benchmark: the engine (through DownloadEngine_bench), aria2c and
# curl fetch the same incompressible files from one nginx on 127.0.0.1, with
# each connection limited to 8 MB/s and unlimited. Prints one table row per
# run: wall and CPU seconds, peak memory and whether the digest matched.
# Run on demand:  bench/download-engine-bench.sh BUILD_DIR [SIZES_MIB] [THREADS]
# e.g.            bench/download-engine-bench.sh build "1 64 1024" "1 4 12"
set -eu
BUILD=$(cd "${1:?build folder}" && pwd)
SIZES=${2:-"1 64 1024"}
THREADS=${3:-"1 4 12"}
DRIVER="$BUILD/bench/DownloadEngine_bench"
WORK=$(mktemp -d /tmp/dlbench.XXXXXX)
trap 'kill $(cat "$WORK/nginx.pid" 2>/dev/null) 2>/dev/null || true; rm -rf "$WORK"' EXIT INT TERM

chmod 755 "$WORK"
mkdir -p "$WORK/www" "$WORK/logs"
for s in $SIZES; do
  head -c $((s * 1048576)) /dev/urandom > "$WORK/www/f$s.bin"
  md5sum "$WORK/www/f$s.bin" | cut -d' ' -f1 > "$WORK/www/f$s.md5"
done

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$WORK/nginx.conf" <<CONF
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $WORK/logs;
  proxy_temp_path $WORK/logs;
  fastcgi_temp_path $WORK/logs;
  uwsgi_temp_path $WORK/logs;
  scgi_temp_path $WORK/logs;
  server {
    listen 127.0.0.1:$PORT;
    root $WORK/www;
    location /limited/ { alias $WORK/www/; limit_rate 8m; }
  }
}
CONF
nginx -c "$WORK/nginx.conf" -p "$WORK"
sleep 0.5

printf '%-8s %-9s %4s %-7s %9s %9s %9s %s\n' setting size N tool wall_s cpu_s peak_MiB digest
run() {  # tool setting size n command...
  tool=$1; setting=$2; size=$3; n=$4; shift 4
  out=$WORK/out; rm -rf "$out"; mkdir -p "$out"
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" "$@" > "$WORK/run.log" 2>&1 || true
  file=$(ls "$out"/*.out "$out"/f*.bin 2>/dev/null | head -1 || true)
  digest="bad($(tail -c 80 "$WORK/run.log" | tr "\n" " "))"
  if [ -n "$file" ] && [ "$(md5sum "$file" | cut -d' ' -f1)" = "$(cat "$WORK/www/f$size.md5")" ]; then digest=ok; fi
  set -- $(tail -1 "$WORK/time")
  printf '%-8s %-9s %4s %-7s %9s %9.2f %9.1f %s\n' "$setting" "${size}MiB" "$n" "$tool" "$1" \
    "$(echo "$2 + $3" | bc)" "$(echo "$4 / 1024" | bc -l)" "$digest"
}
for setting in limited unlimited; do
  prefix=""; [ "$setting" = limited ] && prefix="limited/"
  for s in $SIZES; do
    url="http://127.0.0.1:$PORT/${prefix}f$s.bin"
    for n in $THREADS; do
      run engine "$setting" "$s" "$n" "$DRIVER" "$url" "$WORK/out" "$n"
      run aria2c "$setting" "$s" "$n" aria2c -q -x "$n" -s "$n" -k 2M --file-allocation=none -d "$WORK/out" -o "f$s.bin" "$url"
    done
    run curl "$setting" "$s" 1 curl -s -o "$WORK/out/f$s.bin" "$url"
  done
done
