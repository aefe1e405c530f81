"""End to end: the service announces the end of every connection (a goAway
every 10 s, as it does every ~10 minutes in a real event), and the run hands
over from one connection to the next without losing audio and without the
status ever leaving the running one. The API key is read from the keychain,
and the keychain daemon is stopped once the run is live: a run reads its key
once, so the later connections do not need it.

A time-coded signal plays into the virtual microphone for the whole run; the
fake Live API reads back which moments of it reached it over all connections.
Prints the figures; fails on a hole longer than the limit, on any status
other than the running one after the run went live, or on a run that ends.
"""

import argparse
import json
import os
import secrets
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (App, Failure, StatusWatcher, check, close_parts, coverage_line,  # noqa: E402
                        require_rig, wait_until, write_time_code_wav)
from live_run_e2e import Peers  # noqa: E402

RUNNING = "| F1 settings | F2 overlay | ESC quit"
HOLE_LIMIT_S = 0.1


def stop_keychain():
    """Stops the keychain daemon of this test's D-Bus session (the one that
    owns the Secret Service name), and no other."""
    answer = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.secrets"],
        capture_output=True, text=True, timeout=10)
    check(answer.returncode == 0, "no keychain daemon on the session bus: " + answer.stderr.strip())
    pid = int(answer.stdout.split()[-1])
    os.kill(pid, signal.SIGTERM)
    check(wait_until(lambda: not os.path.exists(f"/proc/{pid}"), 10, 0.1), "the keychain daemon did not stop")


def restart_keychain():
    """Starts the keychain daemon again as scripts/with-test-env does, unlocked
    with the rig's password: one that D-Bus started on demand meanwhile would
    be locked, and every later test that writes a secret would wait for a
    prompt nobody can answer."""
    subprocess.run(["gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets"], input="dz-test",
                   capture_output=True, text=True, timeout=10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--seconds", type=int, default=120, help="how long the signal plays")
    parser.add_argument("--go-away-every-ms", type=int, default=10000)
    args = parser.parse_args()
    require_rig("xdotool", "paplay", "dbus-send")

    workdir = tempfile.mkdtemp(prefix="dz-handover.")
    peers = app = player = watcher = None
    keychain_stopped = False
    try:
        key = "e2e-" + secrets.token_hex(8)
        # Every connection is told to go after the same time, with 5 s
        # left, and answers 0.3 s after its audio ends; a resume while the
        # old connection is open is refused, as the real service may.
        scenario = os.path.join(workdir, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"refuse_resume_while_open": True,
                       "connections": [{"steps": [{"after_ms": args.go_away_every_ms, "go_away": "5s"}],
                                        "after_stream_end": [{"after_ms": 300, "turn_complete": True}]}]}, f)
        # The peers put the key into the keychain, as the settings dialog
        # does, and accept no other.
        key_file = os.path.join(workdir, "api-key")
        with open(os.open(key_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(key)
        peers = Peers(args.peers, scenario, None, ["--api-key-file", key_file])
        signal = write_time_code_wav(args.peers, os.path.join(workdir, "signal.wav"), args.seconds)
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "live_api_url": peers.info["live_url"],
        }
        watcher = StatusWatcher()
        app = App(args.binary, settings=settings)
        app.env.pop("GEMINI_API_KEY", None)
        app.start()
        app.find_window()
        watcher.watch(app.proc.pid)
        app.wait_for_input()
        player = subprocess.Popen(["paplay", "-d", "mic", signal])
        app.press_start(lambda: peers.count("connected") >= 1)
        check(watcher.wait_saw(RUNNING, 20), "the run never went live: " + " | ".join(watcher.texts()))
        stop_keychain()
        keychain_stopped = True
        live_from = len(watcher.texts()) - 1
        player.wait(timeout=args.seconds + 30)
        time.sleep(1.0)  # the last chunks reach the fake
        check(app.alive(), "the application ended")
        after_live = watcher.texts()[live_from:]
        print("statuses after going live: " + " | ".join(after_live))
        check(all(RUNNING in text for text in after_live), "the status left the running one")
        report = peers.report()
        taken = [r for r in report["live"] if r["session"] >= 0]
        cuts = len(taken) - 1
        refused = sum(1 for r in report["live"] if r["session"] < 0)
        # Ended by us with a close frame after its audio ended, before the
        # service's deadline: drained, not cut off.
        drained = sum(1 for r in taken if r["audio_stream_ended"] and r["closed"] and r["close_code"] == 0)
        coverage = report["coverage"]
        print(coverage_line(coverage))
        holes = [b - a for a, b in coverage["holes"]]
        print(f"{cuts} hand-overs in {args.seconds} s ({refused} resumes refused while the old connection was "
              f"open, each followed by a new session); {drained} old connections drained and closed by the app; "
              f"lost {coverage['hole_s'] * 1000 / max(cuts, 1):.0f} ms per hand-over on average, largest hole "
              f"{max(holes, default=0) * 1000:.0f} ms; sent twice {coverage['overlap_s'] * 1000 / max(cuts, 1):.0f} "
              f"ms per hand-over")
        check(cuts >= args.seconds * 1000 // args.go_away_every_ms - 2, f"only {cuts} hand-overs")
        check(drained >= cuts - 1, f"only {drained} of {cuts} old connections were drained and closed")
        check(all(h <= HOLE_LIMIT_S for h in holes), f"audio lost at a hand-over: {coverage_line(coverage)}")
        app.check_no_sanitizer_report()
        print("PASS: every hand-over kept the audio and the running status, without the keychain")
        return 0
    except Failure as e:
        print(f"FAIL: {e}")
        if watcher:
            print("statuses seen: " + " | ".join(watcher.texts()))
        if app:
            print(app.stderr_tail())
        return 1
    finally:
        if player and player.poll() is None:
            player.kill()
        if watcher:
            watcher.stop()
        close_parts(app, peers, workdir=workdir)
        if keychain_stopped:
            restart_keychain()


if __name__ == "__main__":
    sys.exit(main())
