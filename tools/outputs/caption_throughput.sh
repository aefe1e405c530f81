#!/usr/bin/env bash
# /caption throughput of the application's caption server, of a Python
# thread-per-request server and of nginx, all three answering the same bytes,
# in one run: wrk -t2 -c200 on each in turn, then one line with the three
# figures and the ratios. A benchmark: it prints, it asserts nothing.
# Usage: caption_throughput.sh <build dir> [seconds]
# Needs wrk, nginx (nginx-light will do), python3 and curl; no X display (the
# application runs on Qt's offscreen platform) and no API key (no run starts,
# so the caption is empty).
set -euo pipefail
# shellcheck source=headless_app.sh
source "$(dirname "$0")/headless_app.sh"
build=${1:?usage: caption_throughput.sh <build dir> [seconds]}
seconds=${2:-10}
app="$build/bin/devidaz-azod"
[[ -x "$app" ]] || { echo "no application at $app (build the target devidaz-azod)" >&2; exit 1; }
for tool in wrk nginx python3 curl; do
  command -v "$tool" >/dev/null 2>&1 \
    || PATH="$PATH:/usr/sbin" command -v "$tool" >/dev/null 2>&1 \
    || { echo "$tool is missing (scripts/bootstrap --test installs it)" >&2; exit 1; }
done
nginx_bin=$(PATH="$PATH:/usr/sbin" command -v nginx)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
app_port=$(free_port)
python_port=$(free_port)
nginx_port=$(free_port)

start_headless_app "$app" "$app_port" "$work"
# The two others serve exactly the body the application gave.
mkdir -p "$work/www"
curl -sf "http://127.0.0.1:$app_port/caption" >"$work/www/caption"
# nginx's workers may run as another user: they must reach the file.
chmod 755 "$work" "$work/www"
chmod 644 "$work/www/caption"

python3 - "$python_port" "$work/www/caption" <<'PY' &
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BODY = open(sys.argv[2], "rb").read()

class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(BODY)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass

class Server(ThreadingHTTPServer):
    # wrk ends its connections mid-request when its time is up.
    def handle_error(self, request, client_address):
        pass

Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
PY
pids+=($!)

mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { }
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /caption { add_header Cache-Control no-store; }
  }
}
NGINX
# -e: the error log before the configuration is read, instead of /var/log.
"$nginx_bin" -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

for port in "$python_port" "$nginx_port"; do
  for _ in $(seq 100); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/caption" && break
    sleep 0.1
  done
  curl -sf -o /dev/null "http://127.0.0.1:$port/caption" || { echo "no answer on port $port" >&2; exit 1; }
done
cmp -s <(curl -sf "http://127.0.0.1:$nginx_port/caption") "$work/www/caption" \
  || { echo "nginx does not serve the application's bytes" >&2; exit 1; }

# The application and Python close each connection after its answer, nginx
# keeps it open for the next request: part of what the figures compare.
# Requests/sec, with wrk's whole report on stderr. Errors and answers other
# than 2xx are counted in that figure too: they are named, not hidden.
rate() {
  local name=$1 port=$2 out
  out=$(wrk -t2 -c200 -d"${seconds}s" "http://127.0.0.1:$port/caption")
  printf '== %s\n%s\n' "$name" "$out" >&2
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    grep -E 'Non-2xx|Socket errors' <<<"$out" | sed "s/^ */$name: /" >&2
  fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}
load=$(cut -d' ' -f1-3 /proc/loadavg)
ours=$(rate application "$app_port")
python=$(rate Python "$python_port")
nginx=$(rate nginx "$nginx_port")
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
echo "/caption req/s (wrk -t2 -c200 -d${seconds}s): application $ours, Python ThreadingHTTPServer $python," \
  "nginx $nginx; application/Python $(ratio "$ours" "$python"), application/nginx $(ratio "$ours" "$nginx");" \
  "load average before $load"
