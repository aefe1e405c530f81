"""Faults during a live run, against the real binary under the test rig.

--case service: the Live API stand-in refuses a connection, sends malformed
  JSON, answers in binary frames, sends an oversized message, breaks the
  connection inside a message, accepts and never answers; the last
  connection works. Every fault is followed by a reconnect, and speech is
  captioned at the end.
--case peers: ProPresenter and the caption relay are dead, slow (10 s) or
  answer 500, one application run each; captions keep flowing on /caption
  and the ProPresenter failure shows in the status line.
--case pulseaudio: the PulseAudio daemon is killed mid-run and started
  again; after the next service cut the run hears the microphone again.

In every case: no crash, no sanitizer report, the UI thread never held up
for more than 100 ms from the press of Start on (the UI timer's
lateness, measured by the application), nothing lost from the settings file, and Escape ends the
process with status 0. The status line is read through the accessibility
tree, as a screen reader does."""

import argparse
import json
import os
import secrets
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (UI_FREEZE_LIMIT_MS, App, Failure, StatusWatcher, check, free_port,  # noqa: E402
                        lateness_line, require_rig, run, stall_report, status_colour, wait_until)
from live_run_e2e import CaptionPoller, Peers, caption_latencies, speak  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RECONNECTING = "Connection lost — reconnecting…"
PP_LIST_FAILED = "ProPresenter: could not list messages ("
FIRST_SENTENCE = "Good morning and welcome, please silence your phones now"
SECOND_SENTENCE = "Today we read from the book of Ruth together with you all"


class LiveRun:
    """Fake peers, the application with the web overlay on, a poller of
    /caption and a reader of the status line; Start pressed."""

    def __init__(self, args, workdir, scenario, peer_args=(), settings=None, relay=False,
                 connected_event="connected"):
        self.watcher = StatusWatcher()
        self.peers = self.app = self.poller = None
        credential_file = None
        if relay:
            credential_file = os.path.join(workdir, "relay-credential")
            with open(os.open(credential_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                f.write("faults-" + secrets.token_hex(16))
        self.peers = Peers(args.peers, scenario, credential_file, peer_args)
        obs_port = free_port()
        self.settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "obs_enabled": True, "obs_port": str(obs_port),
            "live_api_url": self.peers.info["live_url"],
        }
        self.settings.update(settings(self.peers.info) if callable(settings) else settings or {})
        self.app = App(args.binary, settings=self.settings,
                       extra_env={"GEMINI_API_KEY": "faults-" + secrets.token_hex(8)})
        self.app.start()
        self.app.find_window()
        self.watcher.watch(self.app.proc.pid)
        self.poller = CaptionPoller(obs_port)
        check(wait_until(lambda: self.poller.requests > 0, 10), "the overlay does not answer /caption")
        self.app.wait_for_input()
        # Start-up (fonts, the first paint) is not a fault: the UI thread is
        # held to the limit from the press of Start on.
        self.pressed_ns = self.app.press_start(lambda: self.peers.count(connected_event) >= 1)

    def wait_live(self, timeout_s=15):
        """The run's status ("… | F1 settings | F2 overlay | ESC quit") was
        shown: the connection is up and the microphone is read."""
        check(self.watcher.wait_saw("| F1 settings | F2 overlay | ESC quit", timeout_s),
              "the run never went live")

    def wait_caption(self, fragment, timeout_s, since_ns=0):
        return self.poller.wait_for(lambda text: fragment in text, timeout_s, since_ns)

    def finish(self, name):
        """Escape, then the checks every case shares. Prints the figures."""
        check(self.app.alive(), "the application died: " + self.app.stderr_tail())
        close_ms, _ = self.app.quit_with_escape()
        lateness = self.app.check_ui_responsive(self.pressed_ns)
        with open(self.app.settings_path, encoding="utf-8") as f:
            stored = json.load(f)
        lost = {k: v for k, v in self.settings.items() if stored.get(k) != v}
        check(not lost, f"settings lost or changed: {sorted(lost)}")
        print(f"{name}: window gone {close_ms:.0f} ms after Escape; {lateness_line(lateness)}")
        timing = self.app.ui_timing()
        worst = sorted(timing["slow_ticks"], key=lambda d: -d[1])[:3]
        print(f"{name}: slowest ticks: "
              + ", ".join(f"{ms:.0f} ms at {(t - self.pressed_ns) / 1e9:+.1f} s from Start" for t, ms in worst))
        if worst and worst[0][1] > UI_FREEZE_LIMIT_MS / 2:
            print(f"{name}: " + stall_report(self.app.binary, timing.get("stall_samples", [])))
        print(f"{name}: statuses seen: {' | '.join(self.watcher.texts())}")

    def close(self):
        self.watcher.stop()
        if self.poller is not None:
            self.poller.stop()
        if self.app is not None:
            self.app.close()
        if self.peers is not None:
            self.peers.close()


def speech_connection(scenario_path, index):
    with open(scenario_path) as f:
        return json.load(f)["connections"][index]


def write_json(workdir, name, value):
    path = os.path.join(workdir, name)
    with open(path, "w") as f:
        json.dump(value, f)
    return path


def service_case(args, workdir):
    closing_later = {"after_ms": 4000, "close": 1011, "reason": "Deadline expired before operation could complete."}
    connections = [
        {"mode": "refuse"},
        {"steps": [{"after_ms": 300, "raw": '{"serverContent": {"outputTranscription": {"text": " Broken'}]},
        {"steps": [{"after_ms": 300, "binary": True, "transcript": " Binary frames work."}, closing_later]},
        {"steps": [{"after_ms": 300, "oversized_bytes": 5_000_000}]},
        {"steps": [{"after_ms": 300, "cut_mid_message": True}]},
        {"mode": "silent"},  # the application gives up after its 30 s connect time-out
        speech_connection(args.scenario, 0),
    ]
    scenario = write_json(workdir, "service.json", {"connections": connections})
    live = LiveRun(args, workdir, scenario)
    try:
        check(wait_until(lambda: live.peers.count("connected") >= len(connections), 90),
              f"only {live.peers.count('connected')} of {len(connections)} connections were made")
        check(live.wait_caption("Binary frames work.", 1), "the transcript sent in a binary frame was not shown")
        check(wait_until(lambda: status_colour() == "green", 15), "the working connection did not turn the status green")
        speak(workdir, FIRST_SENTENCE, "first")
        check(live.wait_caption("phones now.", 20), "speech after the faults was not captioned")
        records = live.peers.report()["live"]
        no_setup = [n for n, r in enumerate(records[1:], 1) if r["setup"] is None]
        check(not no_setup, f"connections without a setup: {no_setup}")
        check(live.watcher.saw(RECONNECTING), f"never showed {RECONNECTING!r}")
        live.finish("service")
    finally:
        live.close()


PEER_FAULTS = [
    # (name, arguments of the fake peers, whether they listen at all)
    ("dead", [], False),
    ("slow", ["--pp-delay-ms", "10000", "--relay-delay-ms", "10000"], True),
    ("500", ["--pp-status", "500", "--relay-status", "500"], True),
]


def peers_case(args, workdir):
    scenario = write_json(workdir, "speech.json", {"connections": [speech_connection(args.scenario, 0)]})
    closed = free_port()  # nothing listens there

    for name, peer_args, present in PEER_FAULTS:
        def outputs(info, present=present):
            return {
                "pp_enabled": True, "pp_host": "127.0.0.1", "pp_target": "Audience + Stage", "pp_max_chars": 80,
                "pp_port": str(info["propresenter_port"] if present else closed),
                "cloud_overlay_enabled": True,
                "relay_url": info["relay_url"] if present else f"http://127.0.0.1:{closed}/caption",
            }
        live = LiveRun(args, workdir, scenario, peer_args, settings=outputs, relay=True, connected_event="setup")
        try:
            live.wait_live()
            spoken = time.monotonic_ns()
            speak(workdir, FIRST_SENTENCE, "first")
            check(live.wait_caption("phones now.", 20, spoken), f"{name}: speech was not captioned on /caption")
            latencies = sorted(caption_latencies(live.peers.times("transcript"), live.poller.snapshot()))
            if latencies:
                print(f"peers {name}: /caption p50 {latencies[len(latencies) // 2]:.1f} ms after the fragment")
            if name != "slow":
                check(live.watcher.wait_saw(PP_LIST_FAILED, 10),
                      f"{name}: the ProPresenter failure was not shown")
            live.finish(f"peers {name}")
        finally:
            live.close()


def pulseaudio_case(args, workdir):
    scenario = write_json(workdir, "speech.json", {"connections": [
        speech_connection(args.scenario, 0), speech_connection(args.scenario, 1)]})
    live = LiveRun(args, workdir, scenario, connected_event="setup", settings={"audio_out_enabled": True})
    try:
        live.wait_live()
        speak(workdir, FIRST_SENTENCE, "first")
        check(live.wait_caption("phones now.", 20), "speech was not captioned before the fault")

        print(f"pulseaudio: killed at {(time.monotonic_ns() - live.pressed_ns) / 1e9:+.1f} s from Start")
        run(["pulseaudio", "--kill"])
        time.sleep(3)
        check(live.app.alive(), "the application died with the sound server: " + live.app.stderr_tail())
        restarted = run([os.path.join(REPO, "scripts", "rig-pulse")], timeout=30)
        check(restarted.returncode == 0, "the sound server did not start again: " + restarted.stderr)
        # The run's input finds its device again and says which one.
        check(live.watcher.wait_saw("Audio input was lost and is back: ", 20),
              "the input's return was not reported: " + " | ".join(live.watcher.texts()))
        # The run learns of the new daemon with its next connection.
        setups = live.peers.count("setup")
        live.peers.send("cut")
        check(wait_until(lambda: live.peers.count("setup") > setups, 20), "no reconnect after the cut")
        check(wait_until(lambda: status_colour() == "green", 15), "the new connection did not turn green")
        spoken = time.monotonic_ns()
        speak(workdir, SECOND_SENTENCE, "second")
        check(live.wait_caption("you all.", 20, spoken),
              "speech was not captioned after the sound server came back")
        live.finish("pulseaudio")
    finally:
        live.close()


CASES = {"service": service_case, "peers": peers_case, "pulseaudio": pulseaudio_case}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args = parser.parse_args()
    require_rig("xdotool", "import", "espeak-ng", "paplay", "pulseaudio")
    with tempfile.TemporaryDirectory(prefix="dz-faults.") as workdir:
        try:
            CASES[args.case](args, workdir)
            print("PASS")
            return 0
        except Failure as failure:
            print(f"FAIL: {failure}")
            return 1


if __name__ == "__main__":
    sys.exit(main())
