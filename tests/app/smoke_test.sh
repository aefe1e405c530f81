#!/usr/bin/env bash
# The real binary under X: it starts, writes the settings file with the start
# gain (mode 0600) within about a second, shows the first-run notice, which
# is remembered once closed, and exits with status 0 on Escape.
set -euo pipefail
binary=$1
artifacts=$2
[[ -n "${DISPLAY:-}" ]] || { echo "no X display (run inside scripts/with-test-env)"; exit 1; }

# xdotool and import can stall for seconds on a busy machine: each call goes
# through the end-to-end scripts' retry, which tries again up to this
# script's own time limit (DZ_E2E_TIME_LIMIT_S, set by ctest) instead of
# failing at the first stall.
here=$(cd "$(dirname "$0")" && pwd)
export DZ_E2E_DEADLINE=${DZ_E2E_DEADLINE:-$(( $(date +%s) + ${DZ_E2E_TIME_LIMIT_S:-50} ))}
tool() { /usr/bin/python3 "$here/../e2e/e2e_common.py" -- "$@"; }

home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
settings="$home/.devidaz-azod-config.json"
# The update check goes to a closed local port instead of the product's site.
printf '{"server_url": "http://127.0.0.1:9"}' >"$settings"
HOME=$home "$binary" >"$home/out.log" 2>"$home/err.log" &
pid=$!
start=$(date +%s%N)

# Within about a second on an idle machine; a loaded CI machine gets more room.
for _ in $(seq 200); do grep -q mic_gain "$settings" && break; sleep 0.05; done
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
grep -q mic_gain "$settings" || { echo "settings file not written"; cat "$home/err.log"; exit 1; }
echo "settings file written after ${elapsed_ms} ms"
expected='{"server_url": "http://127.0.0.1:9", "mic_gain": 1.0}'
[[ "$(cat "$settings")" == "$expected" ]] || { echo "unexpected settings: $(cat "$settings")"; exit 1; }
[[ "$(stat -c %a "$settings")" == 600 ]] || { echo "settings mode $(stat -c %a "$settings")"; exit 1; }

wid=$(tool xdotool search --sync --name '^Devidaz Azod$' | head -n1)
notice=$(tool xdotool search --sync --name '^Om AI-översättning / About AI translation$' | head -n1)
mkdir -p "$artifacts"
tool import -window root "$artifacts/main-window.png" 2>/dev/null || true
# Keys are typed on the keyboard of the focused window, never with --window:
# the key closes its window on the press, and xdotool --window then fails to
# send the release, which leaves the key held down in the X server; its
# auto-repeat then reaches whatever window the next test opens (a held Escape
# quits every later application at once).
tool xdotool windowfocus --sync "$notice"
tool xdotool key Return
for _ in $(seq 100); do grep -q ai_notice_shown "$settings" && break; sleep 0.05; done
[[ "$(cat "$settings")" == "${expected%\}}, \"ai_notice_shown\": true}" ]] || { echo "notice not remembered: $(cat "$settings")"; exit 1; }
tool xdotool windowfocus --sync "$wid"
quit_start=$(date +%s%N)
tool xdotool key Escape
# The window must be gone within 1 s. The sanitizers' exit-time leak check
# runs after that and may take longer on this build, so the process itself
# gets a few more seconds.
window_open() { tool xdotool search --name '^Devidaz Azod$' >/dev/null 2>&1; }
while window_open && (( $(date +%s%N) - quit_start < 1000000000 )); do sleep 0.025; done
if window_open; then echo "window still open 1 s after Escape"; exit 1; fi
echo "window closed $(( ($(date +%s%N) - quit_start) / 1000000 )) ms after Escape"
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then echo "still running 10 s after Escape"; exit 1; fi
status=0; wait "$pid" || status=$?
echo "exited with $status after $(( ($(date +%s%N) - quit_start) / 1000000 )) ms"
if grep -E 'AddressSanitizer|LeakSanitizer|runtime error' "$home/err.log"; then exit 1; fi
exit "$status"
