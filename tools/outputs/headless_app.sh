# Sourced by the caption server's measurement scripts: the application in a
# home of its own under `work`, without a display (Qt's offscreen platform),
# the caption server on at `port` (it listens on every interface), the
# first-run notice already seen and the update check sent to a closed local
# port; no run starts, so no caption is written. Appends its pid to `pids`,
# sets `app_pid`, and returns once /caption answers.
#   start_headless_app <application> <port> <work dir>
start_headless_app() {
  local app=$1 port=$2 work=$3
  mkdir -p "$work/home" "$work/run"
  chmod 700 "$work/run"
  printf '{"obs_enabled": true, "obs_port": "%s", "ai_notice_shown": true, "server_url": "http://127.0.0.1:9"}' \
    "$port" >"$work/home/.devidaz-azod-config.json"
  HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen \
    "$app" >"$work/app.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  for _ in $(seq 200); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/caption" && return 0
    kill -0 "$app_pid" 2>/dev/null || { echo "the application exited:" >&2; cat "$work/app.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "the application's caption server did not answer on port $port" >&2
  exit 1
}
