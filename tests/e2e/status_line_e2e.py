"""The status line during a live run, against the real binary: a fault that
stands (the overlay's port held by another program) stays beside the running
status; F4 mutes, and the muted run says so also after a reconnection; an
update offer that arrives during the run shows its 🔔 note at once but opens
no question box until Stop. The status line is read through the
accessibility tree, as a screen reader does; Escape ends the process with
status 0."""

import argparse
import http.server
import json
import os
import secrets
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (App, Failure, STOP_BUTTON, StatusWatcher, check, free_port, press_key,  # noqa: E402
                        require_rig, run, status_colour, wait_until)
from live_run_e2e import Peers  # noqa: E402

RUNNING_HINTS = "| F1 settings | F2 overlay | ESC quit"
UPDATE_TITLE = "Update available"
# The update check gives up after 8 s: the held manifest is answered before.
MANIFEST_HOLD_S = 7.0


class ManifestServer:
    """Serves /version.json with a newer version, held until release() (or
    MANIFEST_HOLD_S), so that the offer arrives while the run is on."""

    def __init__(self):
        released = self.released = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                released.wait(MANIFEST_HOLD_S)
                body = json.dumps({"version": "999.0", "url": "https://example.org/get"}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def release(self):
        self.released.set()

    def close(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


def update_box_open():
    return run(["xdotool", "search", "--name", UPDATE_TITLE]).returncode == 0


def latest(watcher):
    texts = watcher.texts()
    return texts[-1] if texts else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--scenario", required=True)
    args = parser.parse_args()
    require_rig("xdotool", "import", "pulseaudio")
    watcher = StatusWatcher()
    peers = app = manifest = None
    held_port = free_port()
    holder = socket.socket()
    try:
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 0)
        holder.bind(("0.0.0.0", held_port))
        holder.listen(1)
        manifest = ManifestServer()
        peers = Peers(args.peers, args.scenario, None)
        app = App(args.binary, settings={
            "ai_notice_shown": True, "server_url": manifest.base, "target_language": "English",
            "obs_enabled": True, "obs_port": str(held_port), "live_api_url": peers.info["live_url"],
        }, extra_env={"GEMINI_API_KEY": "status-" + secrets.token_hex(8)})
        app.start()
        app.find_window()
        watcher.watch(app.proc.pid)
        app.wait_for_input()
        app.press_start(lambda: peers.count("connected") >= 1)
        manifest.release()

        # The held port stands beside the running status.
        taken = f"could not start on port {held_port}"
        check(watcher.wait_saw(RUNNING_HINTS, 30), "the run never went live")
        check(wait_until(lambda: RUNNING_HINTS in latest(watcher) and taken in latest(watcher), 5),
              f"the port fault is not beside the running status: {latest(watcher)!r}")
        check(status_colour() == "green", f"the live run's dot is {status_colour()}")

        # The offer: its note at once, no box while the run is on.
        check(watcher.wait_saw("🔔 Update 999.0 available", 20), "no update note")
        check(not wait_until(update_box_open, 3, 0.2), "the update question opened during the run")
        check(RUNNING_HINTS in latest(watcher) and taken in latest(watcher),
              f"the update note replaced the running status: {latest(watcher)!r}")

        # F4 mutes; a reconnection's running status comes back marked muted.
        press_key(app.wid, "F4")
        check(wait_until(lambda: latest(watcher).startswith("🔇 Muted | "), 5),
              f"F4 did not mute the run: {latest(watcher)!r}")
        check(wait_until(lambda: status_colour() == "amber", 5), f"muted dot is {status_colour()}")
        setups = peers.count("setup")
        peers.send("drop")  # unannounced: an announced end is handed over without a word
        check(wait_until(lambda: peers.count("setup") > setups, 30), "no reconnection after the drop")
        check(watcher.wait_saw("Connection lost", 10), "the drop was not reported")
        check(wait_until(lambda: latest(watcher).startswith("🔇 Muted | ") and taken in latest(watcher), 20),
              f"after the reconnection the mute is not shown: {latest(watcher)!r}")

        # Stop: the question comes now; Escape answers No.
        app.click(STOP_BUTTON)
        check(wait_until(update_box_open, 10, 0.2), "the update question did not come after Stop")
        ids = run(["xdotool", "search", "--name", UPDATE_TITLE]).stdout.split()
        press_key(ids[0], "Escape")
        check(wait_until(lambda: not update_box_open(), 5, 0.1), "the update question did not close")

        app.quit_with_escape()
        print(f"statuses seen: {' | '.join(watcher.texts())}")
        print("PASS")
        return 0
    except Failure as failure:
        print(f"FAIL: {failure}")
        if app is not None:
            print(f"statuses seen: {' | '.join(watcher.texts())}")
        return 1
    finally:
        watcher.stop()
        holder.close()
        if app is not None:
            app.close()
        if peers is not None:
            peers.close()
        if manifest is not None:
            manifest.close()


if __name__ == "__main__":
    sys.exit(main())
