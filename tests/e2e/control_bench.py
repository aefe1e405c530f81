"""Benchmark (opt-in, not run in CI): how fast the show-control API answers a
state request, and what a Companion-like client costs the UI thread.

The real binary runs a live run against the fake Live API with captions
flowing. A client polls the state 20 times a second and sends an action
(mute, unmute, clear, show) every 2 s, timed to its answer, as Companion's feedbacks and a
button press do; meanwhile a second client asks for the state as fast as it
answers, one request after another, and times each from connect to the
close of the answer. Then one OSC datagram carries 1,500 language changes:
the settings file's writes and the run's restarts (new connections to the
fake service) that follow are counted. At the end the application quits with
Escape and its UI timing file gives the timer's lateness over the whole time.

  scripts/with-test-env python3 tests/e2e/control_bench.py \\
      --binary build/release/bin/devidaz-azod --peers build/release/bin/e2e_peers
"""

import argparse
import os
import secrets
import socket
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from control_e2e import StatePoller, free_udp_port, started_with_control  # noqa: E402
from e2e_common import (App, Failure, check, close_parts, failed, free_port, latency_line,  # noqa: E402
                        lateness_line)
from live_run_e2e import talking_peers  # noqa: E402


def timed_request(port, token, method="GET", path="state"):
    """One request over a fresh connection; its time in ms."""
    request = (f"{method} /api/v1/{path} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n"
               "Content-Length: 0\r\n\r\n").encode()
    start = time.perf_counter_ns()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(request)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    elapsed = (time.perf_counter_ns() - start) / 1e6
    check(answer.startswith(b"HTTP/1.1 200 "), f"{method} {path} answered {answer[:40]!r}")
    return elapsed


def osc_string(text):
    data = text.encode() + b"\0"
    return data + b"\0" * (-len(data) % 4)


def osc_language_flood(count, last):
    """One OSC bundle of `count` /devidaz/language messages, `last` the final one."""
    names = ["German", "French", "Polish"]
    messages = []
    for i in range(count):
        name = last if i == count - 1 else names[i % len(names)]
        messages.append(osc_string("/devidaz/language") + osc_string(",s") + osc_string(name))
    return osc_string("#bundle") + struct.pack(">Q", 1) + b"".join(
        struct.pack(">I", len(m)) + m for m in messages)


def flood_osc(osc_port, settings_path, peers, seconds=6):
    """Sends the flood; the settings writes and run restarts seen within `seconds`."""
    def stamp():
        info = os.stat(settings_path)
        return info.st_ino, info.st_mtime_ns, info.st_size
    connected_before = peers.count("connected")
    writes = 0
    seen = stamp()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        udp.sendto(osc_language_flood(1500, "Italian"), ("127.0.0.1", osc_port))
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        now = stamp()
        writes += now != seen
        seen = now
        time.sleep(0.002)
    # Each restart of the two-language run opens two connections.
    restarts = (peers.count("connected") - connected_before) / 2
    return writes, restarts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--seconds", type=int, default=30)
    args = parser.parse_args()

    workdir = tempfile.mkdtemp(prefix="dz-control-bench.")
    peers = app = poller = None
    try:
        peers = talking_peers(args.peers, workdir, 2000, 300)
        control_port = free_port()
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "extra_target_languages": ["Spanish"],
            "live_api_url": peers.info["live_url"],
            "obs_enabled": True,
            "obs_port": free_port(),
            "control_enabled": True,
            "control_port": control_port,
            "osc_enabled": True,
            "osc_port": free_udp_port(),
        }
        app = App(args.binary, settings=settings, extra_env={"GEMINI_API_KEY": "bench-" + secrets.token_hex(8)})
        api = started_with_control(app, control_port)
        token = api.token
        status, _ = api.call("POST", "start")
        check(status == 200, f"start answered {status}")

        poller = StatePoller(control_port, token)
        fast = []
        stop = threading.Event()

        def ask_fast():
            while not stop.is_set():
                fast.append(timed_request(control_port, token))

        asker = threading.Thread(target=ask_fast, daemon=True)
        asker.start()
        actions = ["mute", "unmute", "clear", "show"]
        action_ms = []
        end = time.monotonic() + args.seconds
        n = 0
        while time.monotonic() < end:
            time.sleep(2)
            action_ms.append(timed_request(control_port, token, "POST", actions[n % len(actions)]))
            n += 1
        stop.set()
        asker.join()
        writes, restarts = flood_osc(settings["osc_port"], app.settings_path, peers)
        status, state = api.call("GET", "state")
        check(state["primary_language"] == "Italian", f"the flood's last language not taken: {state}")
        poller.stop()
        app.quit_with_escape()
        timing = app.ui_timing()
        print(latency_line("state request, one after another", fast, 99))
        print(latency_line("state request, polled 20/s (urllib)", poller.times_ms, 99))
        print(latency_line("action, to its answer with the new state", action_ms, 99))
        print(lateness_line(timing["tick_lateness_ms"]))
        slow = [ms for _, ms in timing["slow_ticks"] if ms > 100]
        print(f"UI timer late by more than 100 ms: {len(slow)} times")
        print(f"OSC bundle of 1500 language changes: {writes} settings writes, {restarts:g} restarts")
        return 0
    except Failure as e:
        return failed(e, app)
    finally:
        if poller:
            poller.stop()
        close_parts(app, peers, workdir=workdir)


if __name__ == "__main__":
    sys.exit(main())
