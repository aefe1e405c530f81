"""End to end: show control of the real binary, as a Stream Deck with
Companion drives it. With the token from the keychain, `curl` starts a run,
a caption reaches the overlay, /clear blanks it, /show brings it back,
/stop stops; without the token nothing happens (401). `oscsend` to the OSC
port does the same while OSC is on, and nothing once it is off. Meanwhile a
client polls the state 20 times a second, as Companion's feedbacks do: the
state answers stay fast and the UI thread never freezes.
"""

import argparse
import json
import os
import secrets
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (App, Failure, check, close_parts, failed, free_port, latency_line, lateness_line,  # noqa: E402
                        require_rig, run, wait_until)
from live_run_e2e import talking_peers  # noqa: E402

KEYCHAIN_SERVICE = "Devidaz Azod"
TOKEN_KEY = "control-api-token"
API_KEY = "gemini-api-key"


def stored_secret(key):
    """A secret as the keychain keeps it; None when there is none."""
    r = run(["secret-tool", "lookup", "server", KEYCHAIN_SERVICE, "user", key])
    return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else None


def stored_token():
    """The token (made by the application on first use)."""
    return stored_secret(TOKEN_KEY)


def free_udp_port():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Api:
    def __init__(self, port, token):
        self.base = f"http://127.0.0.1:{port}/api/v1/"
        self.token = token

    def call(self, method, path, token=True, body=None):
        """(status, JSON answer) through curl, as a control surface sends it."""
        command = ["curl", "-s", "-m", "10", "-o", "-", "-w", "\n%{http_code}", "-X", method]
        if token:
            command += ["-H", f"Authorization: Bearer {self.token if token is True else token}"]
        if body is not None:
            command += ["-H", "Content-Type: application/json", "-d", json.dumps(body)]
        r = subprocess.run(command + [self.base + path], capture_output=True, text=True, timeout=15)
        text, _, status = r.stdout.rpartition("\n")
        return int(status or 0), (json.loads(text) if text else None)

    def state(self):
        status, state = self.call("GET", "state")
        check(status == 200, f"state answered {status}")
        return state


def started_with_control(app, control_port):
    """Starts the application with show control on and waits until it
    answers; the API with the token it made and keeps in the keychain."""
    app.start()
    app.find_window()
    app.wait_for_input()
    token = wait_until(stored_token, 15, 0.2)
    check(token, "no control token in the keychain")
    api = Api(control_port, token)
    wait_until(lambda: api.call("GET", "state")[0] == 200, 15, 0.2)
    return api


class StatePoller:
    """Polls the state 20 times a second on its own thread and keeps each
    answer's time."""

    def __init__(self, port, token):
        self.url = f"http://127.0.0.1:{port}/api/v1/state"
        self.token = token
        self.times_ms = []
        self.errors = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._poll, daemon=True)
        self.thread.start()

    def _poll(self):
        while not self.stopping.wait(0.05):
            request = urllib.request.Request(self.url, headers={"Authorization": f"Bearer {self.token}"})
            start = time.monotonic_ns()
            try:
                with urllib.request.urlopen(request, timeout=5) as r:
                    r.read()
                self.times_ms.append((time.monotonic_ns() - start) / 1e6)
            except OSError:
                self.errors += 1

    def stop(self):
        self.stopping.set()
        self.thread.join()


def overlay_caption(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/caption", timeout=5) as r:
        return json.load(r).get("text", "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    args = parser.parse_args()
    require_rig("xdotool", "curl", "oscsend", "secret-tool")

    workdir = tempfile.mkdtemp(prefix="dz-control.")
    peers = app = poller = None
    try:
        peers = talking_peers(args.peers, workdir, 300, 400)
        control_port, osc_port, overlay_port = free_port(), free_udp_port(), free_port()
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "live_api_url": peers.info["live_url"],
            "obs_enabled": True,
            "obs_port": overlay_port,
            "control_enabled": True,
            "control_port": control_port,
            "osc_enabled": True,
            "osc_port": osc_port,
        }
        app = App(args.binary, settings=settings, extra_env={"GEMINI_API_KEY": "e2e-" + secrets.token_hex(8)},
                  accessible=False)
        app.start()
        app.find_window()
        app.wait_for_input()

        # The token is made on first use and kept in the keychain.
        token = wait_until(stored_token, 15, 0.2)
        check(token and len(token) >= 22, "no control token in the keychain")
        api = Api(control_port, token)
        wait_until(lambda: api.call("GET", "state", token=False)[0] == 401, 15, 0.2)
        poller = StatePoller(control_port, token)

        # Without the token nothing happens.
        for given in (False, "not-the-token", token[:-1]):
            status, _ = api.call("POST", "start", token=given)
            check(status == 401, f"start with a wrong token answered {status}")
        time.sleep(1.0)  # what a wrongly started run would have done by now
        check(peers.count("connected") == 0, "a request without the token started a run")
        check(not api.state()["running"], "a request without the token started a run")

        # With it: start, a caption on the overlay, clear, show, stop.
        start = time.monotonic_ns()
        status, state = api.call("POST", "start")
        start_ms = (time.monotonic_ns() - start) / 1e6
        check(status == 200 and state["running"], f"start answered {status}: {state}")
        check(wait_until(lambda: overlay_caption(overlay_port), 15, 0.1),
              f"no caption reached the overlay; state {api.state()}, service: {peers.count('setup')} setups")
        # The run's start and its first caption on screen are timed by the
        # other tests; from here on the UI thread serves the run, the poller
        # and the actions.
        live_from = time.monotonic_ns()
        check(wait_until(lambda: api.state()["languages"][0]["caption"], 5, 0.1),
              f"the state carries no caption: {api.state()}, overlay {overlay_caption(overlay_port)!r}")
        status, state = api.call("POST", "clear")
        check(status == 200 and state["captions_hidden"], f"clear answered {status}: {state}")
        check(overlay_caption(overlay_port) == "", "/clear left a caption on the overlay")
        time.sleep(1.0)  # captions keep coming from the service; none may show
        check(overlay_caption(overlay_port) == "", "a caption showed while hidden")
        status, state = api.call("POST", "show")
        check(status == 200 and not state["captions_hidden"], f"show answered {status}: {state}")
        check(wait_until(lambda: overlay_caption(overlay_port), 10, 0.1), "no caption after /show")
        status, state = api.call("POST", "mute")
        check(status == 200 and state["muted"], f"mute answered {status}: {state}")
        status, state = api.call("POST", "toggle-mute")
        check(status == 200 and not state["muted"], f"toggle-mute answered {status}: {state}")
        status, state = api.call("POST", "language", body={"name": "Klingon"})
        check(status == 400, f"an unknown language answered {status}")
        status, state = api.call("POST", "stop")
        check(status == 200 and not state["running"], f"stop answered {status}: {state}")
        print(f"HTTP: start answered in {start_ms:.0f} ms with the run live; clear, show, mute, stop answered")

        # OSC does the same.
        def osc(*message):
            run(["oscsend", "127.0.0.1", str(osc_port), *message])
        osc("/devidaz/language", "s", "Spanish")
        check(wait_until(lambda: api.state()["primary_language"] == "Spanish", 5, 0.1), "OSC language not taken")
        osc("/devidaz/start")
        check(wait_until(lambda: api.state()["running"], 10, 0.1), "OSC start did not start a run")
        osc("/devidaz/clear")
        check(wait_until(lambda: api.state()["captions_hidden"], 5, 0.1), "OSC clear did not hide")
        osc("/devidaz/show")
        check(wait_until(lambda: not api.state()["captions_hidden"], 5, 0.1), "OSC show did not show")
        osc("/devidaz/stop")
        check(wait_until(lambda: not api.state()["running"], 5, 0.1), "OSC stop did not stop")
        print("OSC: language, start, clear, show, stop taken")

        poller.stop()
        close_ms, _ = app.quit_with_escape()
        lateness = app.check_ui_responsive(live_from)
        check(poller.errors == 0, f"{poller.errors} state polls failed")
        print(latency_line("state request, polled 20/s", poller.times_ms, 99))
        print(lateness_line(lateness))
        app.check_no_sanitizer_report()
        app.close()

        # OSC off: the same message does nothing. And without an API key a
        # start is refused with what the status line says.
        settings["osc_enabled"] = False
        app = App(args.binary, settings=settings, extra_env={"GEMINI_API_KEY": ""}, accessible=False)
        app.start()
        app.find_window()
        app.wait_for_input()
        wait_until(lambda: api.call("GET", "state")[0] == 200, 15, 0.2)
        osc("/devidaz/start")
        time.sleep(1.0)  # what the message would have done by now
        check(not api.state()["running"], "OSC started a run while off")
        print("OSC off: nothing done")
        if stored_secret(API_KEY) is None:
            status, answer = api.call("POST", "start")
            check(status == 409 and "No Gemini API key" in answer["error"], f"start without a key: {status} {answer}")
            # As in the window: the red error stands until Stop.
            check(api.state()["status"]["colour"] == "red", f"after a refused start: {api.state()}")
            print(f"start without an API key: 409 {answer['error']!r}")
        else:
            print("an API key is stored in this keychain: the refused start is not tried")
        print("PASS: curl and oscsend drive the application; nothing without the token or with OSC off")
        return 0
    except Failure as e:
        return failed(e, app)
    finally:
        if poller:
            poller.stop()
        close_parts(app, peers, workdir=workdir)


if __name__ == "__main__":
    sys.exit(main())
