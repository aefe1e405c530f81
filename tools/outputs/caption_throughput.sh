#!/usr/bin/env bash
# /caption throughput of the caption server against a Python thread-per-request
# server answering the same JSON, in the same run: wrk -t2 -c200 -d10s on each,
# then the ratio. Usage: caption_throughput.sh <build dir> [seconds]
set -euo pipefail
build=${1:?usage: caption_throughput.sh <build dir> [seconds]}
seconds=${2:-10}
demo_port=18991
python_port=18992

"$build/bin/overlay_demo" "$demo_port" >/dev/null &
demo=$!
python3 - "$python_port" <<'PY' &
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BODY = b'{"text": "Caption number 1 <b>&amp;</b> \\u2713"}'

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

ThreadingHTTPServer(("0.0.0.0", int(sys.argv[1])), Handler).serve_forever()
PY
python=$!
trap 'kill $demo $python 2>/dev/null || true' EXIT
sleep 1

rate() {
  wrk -t2 -c200 -d"${seconds}s" "http://127.0.0.1:$1/caption" | tee /dev/stderr | awk '/Requests\/sec/ {print $2}'
}
ours=$(rate "$demo_port")
theirs=$(rate "$python_port")
echo "caption server: $ours req/s, Python ThreadingHTTPServer: $theirs req/s, ratio $(python3 -c "print(round($ours / $theirs, 1))")"
