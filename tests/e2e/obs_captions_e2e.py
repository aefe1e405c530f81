"""End to end: a run into Spanish with the stream captions on, against the
fake obs-websocket server (its own process) with a password kept in the
keychain. Checks that the captions arrive authenticated, as SendStreamCaption
requests of at most two rows of 32 columns and 128 bytes, every character in
the 608 set, whole words only, at most about one a second, and a blank after
a pause; that 501 (not streaming) shows its standing note and captions go on
once OBS streams; that they come back after OBS is quit and started again;
and that a password OBS refuses shows its note.
Prints the figures: finished sentence → request latency, requests per
second, rows and columns, characters outside the 608 set, resume times.
"""

import argparse
import json
import os
import queue
import re
import secrets
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (App, Failure, StatusWatcher, check, close_parts, failed, latency_line,  # noqa: E402
                        require_rig, wait_until)
from live_run_e2e import Peers  # noqa: E402

# libcaption's 176 characters: printable ASCII but "`", and these.
SET_608 = set(chr(c) for c in range(0x20, 0x7F) if chr(c) != "`") | set(
    "áéíóúç÷Ññ\u2588\u2019®°½¿\u2122¢£\u266Aà\u00A0èâêîôûÁÉÓÚÜü\u2018¡©\u2120\u2022\u201C\u201D\u2014"
    "ÀÂÇÈÊËëÎÏïÔÙùÛ«»ÃãÍÌìÒòÕõÄäÖößÅåØø\u250C\u2510\u2514\u2518¥¤¦")
# Each sentence ends with its number, so a caption tells which sentences it
# holds, and with a space, so its last word is complete when it comes (the
# captions hold a word back until they know it has ended).
SENTENCES = [
    " Hermanos, ¿qué nos enseña hoy la lectura {seq}? ",
    " “Señor, tu misericordia es grande” — dijo el salmista {seq}… ",
    " ¡Qué alegría estar aquí juntos, año {seq}! ",
    " Pedimos por los niños, los ancianos y los enfermos {seq}. ",
]
NUMBER = re.compile(r"(\d+)[?!.…]*$")
NOT_STREAMING = "OBS is not streaming"
REFUSED = "OBS refused the password"


class FakeObs:
    """The fake-obs-server process: events arrive as JSON lines on its stdout."""

    def __init__(self, program, password_file):
        self.proc = subprocess.Popen([program, "--password-file", password_file],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.events = []
        self.lock = threading.Lock()
        self.ready = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        try:
            self.port = self.ready.get(timeout=30)["port"]
        except queue.Empty:
            raise Failure(f"the fake OBS did not start (status {self.proc.poll()})")

    def _read(self):
        for line in self.proc.stdout:
            event = json.loads(line)
            if event["event"] == "listening":
                self.ready.put(event)
            with self.lock:
                self.events.append(event)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        check(wait_until(lambda: any(e["event"] == "done" and e["command"] == command for e in self.of("done")), 10),
              f"the fake OBS did not take {command!r}")

    def of(self, kind, since_ns=0):
        with self.lock:
            return [e for e in self.events if e["event"] == kind and e["t_ns"] >= since_ns]

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def latest(watcher):
    texts = watcher.texts()
    return texts[-1] if texts else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--obs", required=True)
    args = parser.parse_args()
    require_rig("xdotool")

    workdir = tempfile.mkdtemp(prefix="dz-obs-captions.")
    watcher = StatusWatcher()
    peers = app = obs = None
    try:
        password_file = os.path.join(workdir, "obs-password")
        with open(os.open(password_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("obs-" + secrets.token_hex(12))
        obs = FakeObs(args.obs, password_file)

        # A sentence a turn every 3.5 s (about 14 characters a second: below
        # the layout's reading rate of 17, so no block waits for the reader
        # and the latency is the output's), a pause after the first eight (a turn's end
        # clears the caption, so the layout blanks the block after its
        # longest time on screen), then on for the rest of the run.
        steps = [{"after_ms": 3500, "transcript": SENTENCES[i % len(SENTENCES)], "turn_complete": True}
                 for i in range(60)]
        steps[8]["after_ms"] = 9000
        scenario = os.path.join(workdir, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"connections": [{"steps": steps}]}, f)
        peers = Peers(args.peers, scenario, None, ["--obs-password-file", password_file])
        app = App(args.binary, settings={
            "ai_notice_shown": True, "server_url": "http://127.0.0.1:9", "target_language": "Spanish",
            "live_api_url": peers.info["live_url"], "obs_captions_enabled": True,
            "obs_captions_host": "127.0.0.1", "obs_captions_port": str(obs.port),
        }, extra_env={"GEMINI_API_KEY": "e2e-" + secrets.token_hex(8)})
        app.start()
        app.find_window()
        watcher.watch(app.proc.pid)
        app.wait_for_input()
        check(wait_until(lambda: obs.of("identified"), 20), "the output never identified with OBS")
        app.press_start(lambda: peers.count("connected") >= 1)

        # The first ten sentences, then the pause: the last block is blanked.
        check(wait_until(lambda: any(e["text"] == "" for e in obs.of("caption")), 40),
              "no blank caption after the pause")
        first_part = obs.of("caption")

        # Not streaming: 501, the note; streaming again: captions go on, the note goes.
        obs.send("streaming off")
        off_ns = time.monotonic_ns()
        check(wait_until(lambda: [e for e in obs.of("caption", off_ns) if not e["ok"]], 15),
              "no caption was tried while OBS was not streaming")
        check(watcher.wait_saw(NOT_STREAMING, 15), f"no note while not streaming: {latest(watcher)!r}")
        obs.send("streaming on")
        on_ns = time.monotonic_ns()
        check(wait_until(lambda: [e for e in obs.of("caption", on_ns) if e["ok"]], 15),
              "captions did not resume when OBS started streaming")
        stream_resume_ms = (obs.of("caption", on_ns)[0]["t_ns"] - on_ns) / 1e6
        check(wait_until(lambda: NOT_STREAMING not in latest(watcher), 10),
              f"the note stayed after streaming resumed: {latest(watcher)!r}")

        # OBS quits and comes back: captions resume within 5 s, quietly.
        obs.send("stop")
        time.sleep(4)  # OBS is away; the output retries meanwhile
        obs.send("start")
        back_ns = time.monotonic_ns()
        check(wait_until(lambda: [e for e in obs.of("caption", back_ns) if e["ok"]], 20),
              "captions did not resume after OBS came back")
        identified_ms = (obs.of("identified", back_ns)[0]["t_ns"] - back_ns) / 1e6
        restart_resume_ms = (obs.of("caption", back_ns)[0]["t_ns"] - back_ns) / 1e6
        check(identified_ms <= 5000, f"identified again only after {identified_ms:.0f} ms")
        check(wait_until(lambda: len([e for e in obs.of("caption", back_ns) if e["ok"]]) >= 3, 20),
              "captions stopped after OBS came back")
        captions = obs.of("caption")

        # OBS restarted with another password: the saved one is refused, and said so.
        other_file = os.path.join(workdir, "other-password")
        with open(os.open(other_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("other-" + secrets.token_hex(12))
        obs.send(f"password-file {other_file}")
        obs.send("stop")
        obs.send("start")
        check(wait_until(lambda: obs.of("refused"), 15), "OBS did not refuse the old password")
        check(watcher.wait_saw(REFUSED, 15), f"no note of the refused password: {latest(watcher)!r}")

        transcripts = peers.times("transcript")
        check(len(obs.of("refused")) == 1, f"OBS refused {len(obs.of('refused'))} times, not once")
        check(len(obs.of("identified")) == 2, f"identified {len(obs.of('identified'))} times, not twice")
        outside, rows_max, cols_max, bytes_max, latencies, gaps = 0, 0, 0, 0, [], []
        for i, c in enumerate(captions):
            text = c["text"]
            bytes_max = max(bytes_max, len(text.encode("utf-8")))
            check(len(text.encode("utf-8")) <= 128, f"a caption of {len(text.encode())} bytes: {text!r}")
            outside += sum(1 for ch in text if ch not in SET_608 and ch != "\n")
            rows = text.split("\n") if text else []
            rows_max = max([rows_max, len(rows)])
            cols_max = max([cols_max] + [len(r) for r in rows])
            check(len(rows) <= 2 and all(0 < len(r) <= 32 for r in rows), f"not two rows of 32: {text!r}")
            if i:
                gaps.append((c["t_ns"] - captions[i - 1]["t_ns"]) / 1e9)
            m = NUMBER.search(rows[-1]) if rows else None
            if m and 0 < int(m.group(1)) <= len(transcripts):
                said_ns = transcripts[int(m.group(1)) - 1]
                # A sentence that ended while OBS was away waited for it; one
                # said while OBS was not streaming may wait behind a retry.
                if c["ok"] and not (said_ns < back_ns < c["t_ns"]) and not (off_ns <= said_ns <= on_ns):
                    latencies.append((c["t_ns"] - said_ns) / 1e6)
        said = set()
        for sentence in SENTENCES:
            plain = sentence.replace("{seq}", "")
            for a, b in (("“", '"'), ("”", '"'), ("—", "-"), ("…", "...")):
                plain = plain.replace(a, b)
            said.update(plain.split())
        for word in " ".join(c["text"].replace("\n", " ") for c in captions).split():
            rest = re.sub(r"\d+", "", word)
            check(rest in said or rest == "", f"a word cut or changed: {word!r}")
        check(outside == 0, f"{outside} characters outside the 608 set")
        check(min(gaps) >= 0.8, f"two requests {min(gaps):.3f} s apart")
        span_s = (captions[-1]["t_ns"] - captions[0]["t_ns"]) / 1e9
        rate = (len(captions) - 1) / span_s
        check(rate <= 1.2, f"{rate:.2f} requests a second")
        print(f"requests: {len(captions)} over {span_s:.1f} s = {rate:.2f}/s, closest two {min(gaps):.3f} s apart")
        print(f"largest caption: {rows_max} rows, {cols_max} columns, {bytes_max} bytes; "
              f"characters outside the 608 set: {outside}")
        print(latency_line("sentence finished → SendStreamCaption (blocks ending a sentence, OBS streaming)", latencies, 95))
        print(f"not streaming → streaming: first caption {stream_resume_ms:.0f} ms later")
        print(f"OBS restarted: identified {identified_ms:.0f} ms, first caption {restart_resume_ms:.0f} ms after it listened")
        app.quit_with_escape()
        app.check_no_sanitizer_report()
        print("PASS: Spanish stream captions reach OBS authenticated, paced, two rows of 32, in the 608 set")
        return 0
    except Failure as e:
        print(f"statuses seen: {' | '.join(watcher.texts())}")
        if obs:
            print("OBS saw: " + " | ".join(f"{x['event']} {x.get('text', x.get('command', ''))!r}" for x in obs.events))
        if peers:
            print(f"transcripts sent: {peers.count('transcript')}")
        return failed(e, app)
    finally:
        watcher.stop()
        close_parts(app, peers, obs, workdir=workdir)


if __name__ == "__main__":
    sys.exit(main())
