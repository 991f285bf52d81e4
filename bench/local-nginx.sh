# Sourced by the download benchmarks: a free loopback port, and one nginx on
# 127.0.0.1 serving $WORK/www, its pid, logs and temporary files in $WORK.
# The caller's cleanup kills $(cat "$WORK/nginx.pid").

freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_local_nginx PORT LOG_FORMAT [MORE_SERVERS]
#   LOG_FORMAT is the access log's format, its nginx variables as they are
#   (single-quoted by the caller); MORE_SERVERS are further server blocks.
#   Runs nginx under $PIN.
start_local_nginx() {
  cat > "$WORK/nginx.conf" <<CONF
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 1024; }
http {
  log_format bench '$2';
  access_log $WORK/logs/access.log bench;
  sendfile on;
  client_body_temp_path $WORK/logs;
  proxy_temp_path $WORK/logs;
  fastcgi_temp_path $WORK/logs;
  uwsgi_temp_path $WORK/logs;
  scgi_temp_path $WORK/logs;
  server {
    listen 127.0.0.1:$1;
    root $WORK/www;
  }
  ${3:-}
}
CONF
  # nginx lives in /usr/sbin, which an ordinary user's PATH leaves out; -e
  # keeps it from opening the system's error log before it reads the config.
  NGINX=$(command -v nginx || echo /usr/sbin/nginx)
  $PIN "$NGINX" -e "$WORK/logs/error.log" -c "$WORK/nginx.conf" -p "$WORK"
}
