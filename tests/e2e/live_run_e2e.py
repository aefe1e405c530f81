"""End to end: a voice on the virtual mic becomes captions everywhere.

The real binary runs under the test rig with every output on: the web
overlay, ProPresenter (Audience + Stage), the hosted relay and spoken output,
against fake peers (e2e_peers: Live API, ProPresenter, relay). Start is
pressed with xdotool on the window, espeak-ng speaks into the "mic" sink, and
the script checks what each peer, the overlay's /caption and the "speaker"
sink's monitor received; then a service cut, Clear, and Escape.

Prints the measured figures (caption latency to /caption, CPU share and
resident memory of the application during the run)."""

import argparse
import array
import http.client
import json
import math
import os
import queue
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (App, CLEAR_BUTTON, Failure, latency_line, lateness_line, check, free_port,  # noqa: E402
                        ms_since, require_rig, run, save_screenshot, status_colour, wait_until, BLOCKLIST_NAME)

BLOCKED_WORD = "phones"
MASKED_WORD = "\u2731" * len(BLOCKED_WORD)
FIRST_SENTENCE = "Good morning and welcome"
SECOND_SENTENCE = "Today we read from the book of Ruth"


class Peers:
    """The e2e_peers process: events arrive as JSON lines on its stdout."""

    def __init__(self, program, scenario, credential_file, extra_args=()):
        command = [program, "--scenario", scenario, *extra_args]
        if credential_file:
            command += ["--relay-credential-file", credential_file]
        self.proc = subprocess.Popen(command,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.events = []
        self.reports = queue.Queue()
        self.lock = threading.Lock()
        self.ready = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        try:
            self.info = self.ready.get(timeout=30)
        except queue.Empty:
            raise Failure(f"the fake peers did not start (status {self.proc.poll()})")

    def _read(self):
        for line in self.proc.stdout:
            event = json.loads(line)
            kind = event.get("event")
            if kind == "ready":
                self.ready.put(event)
            elif kind == "report":
                self.reports.put(event)
            else:
                with self.lock:
                    self.events.append(event)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def report(self):
        self.send("report")
        return self.reports.get(timeout=10)

    def count(self, kind):
        with self.lock:
            return sum(1 for e in self.events if e["event"] == kind)

    def times(self, kind):
        with self.lock:
            return [e["t_ns"] for e in self.events if e["event"] == kind]

    def close(self):
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def talking_peers(program, workdir, lines, every_ms):
    """Fake peers whose every connection says "Line N of the sermon." every
    `every_ms`, `lines` times, in one long turn: a caption is always on
    while a run is."""
    steps = [{"after_ms": every_ms, "transcript": " Line {seq} of the sermon."} for _ in range(lines)]
    scenario = os.path.join(workdir, "talking-scenario.json")
    with open(scenario, "w", encoding="utf-8") as f:
        json.dump({"connections": [{"steps": steps}]}, f)
    return Peers(program, scenario, None)


class CaptionPoller:
    """Polls the overlay's /caption as fast as it answers and keeps every
    change with the time it was first seen."""

    def __init__(self, port):
        self.port = port
        self.changes = []  # (t_ns, text)
        self.errors = 0
        self.requests = 0
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._poll, daemon=True)
        self.thread.start()

    def _poll(self):
        last = None
        while not self.stopping.is_set():
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
                conn.request("GET", "/caption")
                body = conn.getresponse().read()
                conn.close()
                text = json.loads(body)["text"]
                seen = time.monotonic_ns()
                self.requests += 1
                if text != last:
                    with self.lock:
                        self.changes.append((seen, text))
                    last = text
            except (OSError, ValueError, KeyError, http.client.HTTPException):
                self.errors += 1
                time.sleep(0.05)
            time.sleep(0.002)

    def current(self):
        with self.lock:
            return self.changes[-1][1] if self.changes else None

    def texts(self):
        with self.lock:
            return [t for _, t in self.changes]

    def wait_for(self, predicate, timeout_s, since_ns=0):
        """The first change after since_ns whose text satisfies predicate."""
        return wait_until(lambda: next((c for c in self.snapshot() if c[0] > since_ns and predicate(c[1])), None),
                          timeout_s, 0.01)

    def snapshot(self):
        with self.lock:
            return list(self.changes)

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=5)


def speak(workdir, sentence, name):
    wav = os.path.join(workdir, name + ".wav")
    run(["espeak-ng", "-w", wav, sentence], timeout=30)
    run(["paplay", "-d", "mic", wav], timeout=60)


def rms_windows(raw_path, rate=24000, window_ms=50):
    samples = array.array("h")
    with open(raw_path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) // 2 * 2])
    step = rate * window_ms // 1000
    out = []
    for i in range(0, len(samples) - step + 1, step):
        chunk = samples[i:i + step]
        out.append(math.sqrt(sum(s * s for s in chunk) / len(chunk)))
    return out


def proc_figures(pid):
    """(cpu seconds, resident MB, threads) of a process from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    rss_kb = threads = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss_kb = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return cpu, rss_kb / 1024, threads


def caption_latencies(transcript_times, changes):
    """For each growth of the caption on /caption, the time since the latest
    transcript fragment the fake server sent before it (ms)."""
    out = []
    previous = ""
    for seen, text in changes:
        grew = len(text) > len(previous)
        previous = text
        if not grew:
            continue
        sent = [t for t in transcript_times if t <= seen]
        if sent:
            out.append((seen - sent[-1]) / 1e6)
    return out


# A turn's last word is held until the silence break, 2.5 to 3 s after the
# last fragment: by rule, not by delay.
SILENCE_BREAK_MS = 2500


def main_window_latencies(peers, timing):
    """caption_latencies for the main window's caption area, from the times
    the application wrote down as it showed each caption change, as a line:
    the held words shown at a silence break are counted apart."""
    shown = caption_latencies(peers.times("transcript"),
                              [(t, "x" * (n + 1)) for n, t in enumerate(timing["caption_shown_ns"])])
    fragments = [ms for ms in shown if ms < SILENCE_BREAK_MS]
    return (latency_line("transcript sent -> main window", fragments, 99)
            + f"; {len(shown) - len(fragments)} held words shown at a silence break")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--relay", action="store_true",
                        help="also run the hosted relay (its credential goes into the keychain)")
    args = parser.parse_args()
    require_rig("xdotool", "import", "espeak-ng", "paplay", "parec")

    workdir = tempfile.mkdtemp(prefix="dz-e2e.")
    credential_file = os.path.join(workdir, "relay-credential")
    with open(os.open(credential_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write("e2e-" + secrets.token_hex(16))

    peers = app = poller = recorder = None
    try:
        peers = Peers(args.peers, args.scenario, credential_file if args.relay else None)
        obs_port = free_port()
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",  # the update check fails at once, offline
            "target_language": "English",
            "profanity_filter": True,
            "obs_enabled": True, "obs_port": str(obs_port),
            "pp_enabled": True, "pp_host": "127.0.0.1", "pp_port": str(peers.info["propresenter_port"]),
            "pp_target": "Audience + Stage", "pp_max_chars": 80,
            "cloud_overlay_enabled": args.relay, "relay_url": peers.info["relay_url"],
            "audio_out_enabled": True,
            "live_api_url": peers.info["live_url"],
        }
        app = App(args.binary, settings=settings, extra_env={"GEMINI_API_KEY": "e2e-" + secrets.token_hex(8)})
        with open(os.path.join(app.home, BLOCKLIST_NAME), "w", encoding="utf-8") as f:
            f.write(BLOCKED_WORD + "\n")
        app.start()
        app.find_window()
        window_ms = ms_since(app.started_ns)
        # The overlay answers before anything is pressed.
        poller = CaptionPoller(obs_port)
        check(wait_until(lambda: poller.requests > 0, 10), "the overlay does not answer /caption")
        check(poller.current() == "", f"caption before Start: {poller.current()!r}")
        check(status_colour() != "green", "status is green before Start")

        app.wait_for_input()
        pressed = app.press_start(lambda: peers.count("connected") >= 1)
        check(wait_until(lambda: peers.count("setup") >= 1, 15), "no setup reached the fake Live API")
        green = wait_until(lambda: status_colour() == "green", 15, 0.1)
        green_ms = ms_since(pressed)
        check(green, "the status did not turn green")
        save_screenshot(os.path.join(args.artifacts, "e2e-live-run-green.png"))
        cpu0, rss0, threads0 = proc_figures(app.proc.pid)
        t0 = time.monotonic()

        # The speaker's monitor hears what the application plays.
        speaker_raw = os.path.join(workdir, "speaker.raw")
        recorder = subprocess.Popen(["parec", "-d", "speaker.monitor", "--format=s16le", "--rate=24000",
                                     "--channels=1", "--raw", speaker_raw], stderr=subprocess.DEVNULL)

        speak(workdir, FIRST_SENTENCE, "first")
        first = poller.wait_for(lambda t: "morning" in t, 20)
        check(first, f"no caption on /caption; seen {poller.texts()}")
        check(poller.wait_for(lambda t: MASKED_WORD in t, 10), f"the blocked word was not masked: {poller.texts()}")
        check(not any(BLOCKED_WORD in t for t in poller.texts()), "the blocked word reached /caption")
        # The turn ends: the overlay blanks.
        check(wait_until(lambda: poller.current() == "", 10), "the caption did not blank after the turn")

        live = peers.report()
        rec = live["live"][0]
        check(rec["setup"] is not None, "the first connection sent no setup")
        check(rec["setup"].get("model", "").startswith("models/"), f"setup without model: {rec['setup']}")
        check(rec["credential_ok"] and rec["query_empty"], "credential missing, or in the URL")
        check(rec["nonsilent_chunks"] > 0, f"no non-silent audio: {rec}")
        check(rec["audio_bytes"] % 2048 == 0, f"audio not in 2048-byte chunks: {rec['audio_bytes']}")

        # ProPresenter: a stage PUT and a trigger of the discovered Message.
        def pp_with(word):
            reqs = peers.report()["propresenter"]
            stage = [r for r in reqs if r["method"] == "PUT" and r["path"] == "/v1/stage/message" and word in r["body"]]
            trig = [r for r in reqs if r["method"] == "POST" and r["path"].endswith("/trigger") and word in r["body"]]
            return (stage, trig, reqs) if stage and trig else None
        pp = wait_until(lambda: pp_with("morning"), 10, 0.2)
        check(pp, f"ProPresenter got no caption: {peers.report()['propresenter']}")
        all_pp = peers.report()["propresenter"]
        check(not any(BLOCKED_WORD in r["body"] for r in all_pp), "the blocked word reached ProPresenter")

        # Relay: posts of the caption with the stored bearer credential.
        def relay_with(word):
            posts = [r for r in peers.report()["relay"] if r["method"] == "POST" and word in r["body"]]
            return posts or None
        if args.relay:
            posts = wait_until(lambda: relay_with("morning"), 10, 0.2)
            check(posts, f"the relay got no caption: {peers.report()['relay']}")
            check(all(p["authorized"] for p in posts), "relay posts without the stored credential")
            relay_all = peers.report()["relay"]
            check(not any(BLOCKED_WORD in r["body"] for r in relay_all), "the blocked word reached the relay")
        else:
            print("relay not checked (run with --relay)")

        # Speech on the speaker: the 24 kHz reply plays on the default sink.
        def loud_windows():
            return sum(1 for r in rms_windows(speaker_raw) if r > 500) >= 10
        check(wait_until(loud_windows, 10, 0.25), "no speech on speaker.monitor")

        # A service cut (goAway + close 1011): the run reconnects and goes on.
        connections_before = peers.count("setup")
        peers.send("cut")
        check(wait_until(lambda: peers.count("setup") > connections_before, 20),
              "no reconnect after the service cut")
        reconnect_ms = (peers.times("setup")[-1] - peers.times("cut")[-1]) / 1e6
        check(wait_until(lambda: status_colour() == "green", 15, 0.1), "not green again after the reconnect")
        second = time.monotonic_ns()
        speak(workdir, SECOND_SENTENCE, "second")
        check(poller.wait_for(lambda t: "Ruth" in t or "book" in t, 20, second),
              f"no caption after the reconnect; seen {poller.texts()[-10:]}")

        # Clear while a caption shows: /caption blanks at once and stays blank.
        check(wait_until(lambda: poller.current() == "", 10), "the caption did not blank after the turn")
        third = time.monotonic_ns()
        speak_thread = threading.Thread(target=speak, args=(workdir, SECOND_SENTENCE, "third"))
        speak_thread.start()
        check(poller.wait_for(lambda t: "Today" in t, 20, third), "no caption for the Clear check")
        shown = poller.current()
        clicked = time.monotonic_ns()
        app.click(CLEAR_BUTTON)
        check(shown, "the caption had already ended before Clear")
        check(wait_until(lambda: poller.current() == "", 2, 0.005), "Clear did not blank /caption")
        clear_ms = ms_since(clicked)
        time.sleep(1.0)  # the rest of the sentence arrives while hidden
        after_clear = [t for seen, t in poller.snapshot() if seen > clicked + 300_000_000]
        check(all(t == "" for t in after_clear), f"captions came back while cleared: {after_clear}")
        speak_thread.join()

        cpu1, rss1, threads1 = proc_figures(app.proc.pid)
        cpu_share = 100 * (cpu1 - cpu0) / (time.monotonic() - t0)
        check(app.alive(), "the application ended during the run")

        poller.stop()
        close_ms, exit_ms = app.quit_with_escape()
        latencies = caption_latencies(peers.times("transcript"), poller.snapshot())
        print(f"window shown {window_ms:.0f} ms after launch; green {green_ms:.0f} ms after Start")
        print(f"setups {peers.count('setup')}, reconnect {reconnect_ms:.0f} ms after the cut")
        print(f"audio chunks {rec['audio_chunks']} ({rec['nonsilent_chunks']} non-silent) by the first report")
        print(latency_line("transcript sent -> /caption", latencies, 99))
        timing = app.ui_timing()
        print(main_window_latencies(peers, timing))
        stage = [(r["t_ns"], r["body"]) for r in peers.report()["propresenter"]
                 if r["method"] == "PUT" and r["path"] == "/v1/stage/message"]
        print(latency_line("transcript sent -> ProPresenter stage request",
                           caption_latencies(peers.times("transcript"), stage), 95))
        print(lateness_line(timing["tick_lateness_ms"]))
        print(f"/caption polled {poller.requests} times, {poller.errors} failed requests")
        print(f"Clear pressed (xdotool) -> /caption blank {clear_ms:.0f} ms")
        print(f"application during the run: CPU {cpu_share:.1f} % of one core while /caption is polled without pause, "
              f"RSS {rss0:.0f} -> {rss1:.0f} MB, threads {threads0} -> {threads1}")
        print(f"Escape: window gone {close_ms:.0f} ms, process ended {exit_ms:.0f} ms")
        print("PASS")
        return 0
    except Failure as e:
        print(f"FAIL: {e}")
        if app is not None:
            save_screenshot(os.path.join(args.artifacts, "e2e-live-run-failure.png"))
            print("application stderr:\n" + app.stderr_tail())
        return 1
    finally:
        if poller is not None:
            poller.stop()
        if recorder is not None:
            recorder.terminate()
            recorder.wait()
        if app is not None:
            app.close()
        if peers is not None:
            peers.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
