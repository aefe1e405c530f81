"""End to end: remote viewers through a self-hosted devidaz-relay.

The test starts its own redis-server and devidaz-relay on free loopback
ports; the real application runs under the test rig against the fake Live
API (every word marked with its language, "es:Line"), publishing English
and Spanish to the relay with the publish token from the keychain. A
headless Chromium opens the relay's viewer page, picks Spanish and must show
Spanish captions only. Mid-run the relay process is killed and started
again: the application's status names the relay while it is gone, the page
says "Reconnecting…", and it catches up by itself. Then Redis and the relay
go together and the relay comes back first, refusing the page's stream (503)
until Redis is back. Every seq the relay holds for Spanish must reach the
page once, in order, and every one be shown. Then
the delay slider is set to N s: lines are shown N s after a reader straight
on the relay got them (measured and printed)."""

import argparse
import http.client
import json
import os
import queue
import secrets
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (App, Failure, StatusWatcher, check, close_parts, failed, free_port,  # noqa: E402
                        lateness_line, require_rig, wait_until)
from live_run_e2e import Peers  # noqa: E402

EVENT = "sunday"
DELAY_S = 3
NOT_ANSWERING = "Self-hosted relay: 127.0.0.1 does not answer"


class Redis:
    """redis-server that writes every entry to its append-only file before it
    answers, so that it can be killed and started again without a loss."""

    def __init__(self, workdir):
        self.port = free_port()
        self.workdir = workdir
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(
            ["redis-server", "--port", str(self.port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "yes",
             "--appendfsync", "always", "--dir", self.workdir, "--loglevel", "warning"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(wait_until(self._pong, 10, 0.05), "redis-server did not start")

    def _pong(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                s.sendall(b"PING\r\n")
                return s.recv(16).startswith(b"+PONG")
        except OSError:
            return False

    def kill(self):
        self.proc.kill()
        self.proc.wait()

    def close(self):
        if self.proc.poll() is None:
            self.kill()


class Relay:
    """devidaz-relay with a config and a token file of its own; start() and
    kill() as often as the test likes, on the same port."""

    def __init__(self, binary, workdir, redis_port, token):
        self.binary = binary
        self.port = free_port()
        token_file = os.path.join(workdir, f"{EVENT}.token")
        with open(token_file, "w", encoding="utf-8") as f:
            f.write(token + "\n")
        os.chmod(token_file, 0o600)
        self.config = os.path.join(workdir, "relay.conf")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(f"listen = 127.0.0.1\nport = {self.port}\nredis = 127.0.0.1:{redis_port}\n"
                    f"event = {EVENT} {token_file}\n")
        self.log = open(os.path.join(workdir, "relay.log"), "a")
        self.proc = None

    def start(self):
        """Until it answers, whatever it answers (a 503 while Redis is away)."""
        self.proc = subprocess.Popen([self.binary, "--config", self.config], stdout=self.log, stderr=self.log)
        check(wait_until(lambda: self.status(f"/e/{EVENT}/languages")[0], 10, 0.02),
              "devidaz-relay did not answer")

    def status(self, path):
        """(status, JSON body); (0, None) when nothing answered."""
        try:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=2)
            conn.request("GET", path)
            answer = conn.getresponse()
            body = answer.read()
            conn.close()
            return answer.status, json.loads(body)
        except (OSError, ValueError, http.client.HTTPException):
            return 0, None

    def get(self, path):
        status, body = self.status(path)
        return body if status == 200 else None

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.log.close()


class DirectReader:
    """A reader straight on the relay's Spanish stream from its start, as a
    browser's EventSource does it (Last-Event-ID after a cut): every event
    with the wall-clock time it came, to set the page's against."""

    def __init__(self, port, lang):
        self.port, self.lang = port, lang
        self.events = []  # (seq, text, t)
        self.lock = threading.Lock()
        self.stopped = False
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        last = "0"
        while not self.stopped:
            try:
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
                conn.request("GET", f"/e/{EVENT}/events?lang={self.lang}", headers={"Last-Event-ID": last})
                answer = conn.getresponse()
                if answer.status != 200:
                    answer.read()
                    time.sleep(0.1)
                    continue
                seq = None
                while not self.stopped:
                    line = answer.fp.readline()
                    if not line:
                        break
                    line = line.decode("utf-8").rstrip("\n")
                    if line.startswith("id:"):
                        seq = line[3:].strip()
                    elif line.startswith("data:") and seq is not None:
                        with self.lock:
                            self.events.append((int(seq), json.loads(line[5:])["text"], time.time()))
                        last = seq
            except (OSError, http.client.HTTPException):
                time.sleep(0.05)  # the relay is away: ask again

    def seen(self):
        with self.lock:
            return list(self.events)


class Viewer:
    """relay_viewer.mjs: headless Chromium on the viewer page."""

    def __init__(self, web, workdir):
        self.err_path = os.path.join(workdir, "browser.log")
        with open(self.err_path, "w") as err:
            self.proc = subprocess.Popen(["node", os.path.join(web, "relay_viewer.mjs")], cwd=web,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err, text=True)
        self.answers = queue.Queue()
        threading.Thread(target=lambda: [self.answers.put(line) for line in self.proc.stdout] + [
            self.answers.put("")], daemon=True).start()
        self.ask(None, 60)  # Chromium starting

    def ask(self, command, timeout_s=30):
        if command is not None:
            self.proc.stdin.write(command + "\n")
            self.proc.stdin.flush()
        try:
            line = self.answers.get(timeout=timeout_s)
        except queue.Empty:
            raise Failure(f"the browser did not answer {command} within {timeout_s} s")
        if not line:
            with open(self.err_path, encoding="utf-8", errors="replace") as f:
                raise Failure(f"the browser ended: {f.read()[-1500:]}")
        answer = json.loads(line)
        check("error" not in answer, f"the browser could not {command}: {answer.get('error')}")
        return answer

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=15)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def spanish_only(texts):
    return [w for t in texts for w in t.split() if not w.startswith("es:")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--relay", required=True, help="the devidaz-relay program")
    parser.add_argument("--web", required=True, help="tests/outputs/web, with playwright-core installed")
    args = parser.parse_args()
    args.web = os.path.abspath(args.web)
    require_rig("xdotool", "node", "chromium", "redis-server")

    workdir = tempfile.mkdtemp(prefix="dz-relay-viewer.")
    redis = relay = peers = app = viewer = watcher = direct = None
    try:
        token = "e2e-" + secrets.token_hex(16)
        token_file = os.path.join(workdir, "publish.token")
        with open(token_file, "w", encoding="utf-8") as f:
            f.write(token)
        redis = Redis(workdir)
        relay = Relay(args.relay, workdir, redis.port, token)
        relay.start()

        # A sentence every 700 ms, each its own turn: captions change all the time.
        steps = [{"after_ms": 700, "transcript": " Line {seq} of the sermon.", "turn_complete": True}
                 for _ in range(400)]
        scenario = os.path.join(workdir, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"tag_language": True, "connections": [{"steps": steps}]}, f)
        peers = Peers(args.peers, scenario, None, ["--self-relay-token-file", token_file])
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "extra_target_languages": ["Spanish"],
            "live_api_url": peers.info["live_url"],
            "obs_enabled": False, "pp_enabled": False, "audio_out_enabled": False,
            "self_relay_enabled": True,
            "self_relay_address": f"http://127.0.0.1:{relay.port}",
            "self_relay_event": EVENT,
        }
        watcher = StatusWatcher()
        app = App(args.binary, settings=settings, extra_env={"GEMINI_API_KEY": "e2e-" + secrets.token_hex(8)})
        app.start()
        app.find_window()
        watcher.watch(app.proc.pid)
        app.wait_for_input()
        started_ns = app.press_start(lambda: peers.count("connected") >= 2)

        check(wait_until(lambda: set((relay.get(f"/e/{EVENT}/languages") or {}).get("languages", []))
                         >= {"en", "es"}, 20), "the application did not publish English and Spanish")
        direct = DirectReader(relay.port, "es")
        viewer = Viewer(args.web, workdir)
        offered = viewer.ask(f"open http://127.0.0.1:{relay.port}/e/{EVENT}")["languages"]
        print(f"the page offers {offered}")
        picked = viewer.ask("pick es")
        check(picked["picked"] == "es", f"Spanish was not picked: {picked}")
        before = (picked["received"], picked["shown"])

        def page():
            log = viewer.ask("log")
            received = [e for e in log["received"][before[0]:]]
            return received, log["shown"][before[1]:], log["states"]

        check(wait_until(lambda: len(page()[1]) >= 8, 20, 0.2), "the page shows no Spanish captions")

        # The relay dies and comes back on its port.
        killed = time.time()
        said = peers.count("transcript")
        relay.kill()
        check(watcher.wait_saw(NOT_ANSWERING, 15), "the status never named the relay that does not answer: "
              + " | ".join(watcher.texts()))
        # Away while a few captions are said, which the application keeps for it.
        check(wait_until(lambda: peers.count("transcript") >= said + 4, 20, 0.05), "the fake service fell silent")
        relay.start()
        back = time.time()
        print(f"relay killed, started again {back - killed:.1f} s later")

        def caught_up():
            # New events flow again, and the page has all the relay has.
            held, received = direct.seen(), page()[0]
            return held and received and held[-1][2] > back + 2 and int(received[-1][0]) >= held[-1][0]
        check(wait_until(caught_up, 20, 0.2), "the page did not catch up after the relay came back")
        caught = time.time()
        print(f"the page caught up {caught - back:.1f} s after the relay was back")
        check(wait_until(lambda: not any(NOT_ANSWERING in t for t in watcher.texts()[-1:]), 15),
              "the status still names the relay after it came back")

        # Redis and the relay go together, and the relay comes back first: it
        # refuses the page's stream (503) until Redis is back, which ends an
        # EventSource for good; the page must open it again by itself.
        answered_503 = len([a for a in viewer.ask("log")["answers"] if a[0] == 503])
        redis.kill()
        relay.kill()
        relay.start()
        check(wait_until(lambda: len([a for a in viewer.ask("log")["answers"] if a[0] == 503]) > answered_503,
                         20, 0.1), "the relay did not refuse the page's stream while Redis was away")
        redis.start()
        back = time.time()
        check(wait_until(caught_up, 30, 0.2), "the page did not catch up after Redis came back")
        print(f"the page caught up {time.time() - back:.1f} s after Redis came back")
        caught = time.time()

        # The delay: from now on lines are held DELAY_S before they show.
        set_at = time.time()
        answer = viewer.ask(f"delay {DELAY_S}")
        check(answer["delay"] == str(DELAY_S), f"the slider did not take {DELAY_S}: {answer}")
        check(wait_until(lambda: sum(1 for _, t in page()[1] if t / 1000 > set_at + DELAY_S) >= 8,
                         DELAY_S + 20, 0.2), "no line was shown with the delay")

        received, shown, states = page()
        held = {seq: (text, t) for seq, text, t in direct.seen()}
        seqs = [int(e[0]) for e in received]
        check(all(e[1] == "es" for e in received), "the Spanish stream carried another language")
        # What was said while the relay was away was sent again: the relay
        # holds every seq.
        held_seqs = sorted(held)
        check(held_seqs == list(range(1, held_seqs[-1] + 1)),
              f"the relay misses seqs {sorted(set(range(1, held_seqs[-1] + 1)) - set(held_seqs))}")
        check(seqs == list(range(1, seqs[-1] + 1)),
              f"the page's seqs are not 1..{seqs[-1]} once each: missing "
              f"{sorted(set(range(1, seqs[-1] + 1)) - set(seqs))}, twice {len(seqs) - len(set(seqs))}")
        check(all(held.get(int(e[0]), (None,))[0] == e[2] for e in received),
              "the page got other texts than the relay holds")
        check([t for t, _ in shown] == [e[2] for e in received[:len(shown)]],
              "the page did not show every line it got, in order")
        wrong = spanish_only(t for t, _ in shown)
        check(not wrong, f"the page showed words of another language: {wrong[:5]}")
        check(any("Reconnecting" in s for s, t in states if killed <= t / 1000 <= caught),
              f"the page never said it was reconnecting: {states}")
        print(f"page: {len(received)} Spanish events (seqs 1..{seqs[-1]}, none missing or twice), "
              f"{len(shown)} lines shown")

        # Each line against the direct reader: ~0 s before the slider, ~N s after.
        def lateness(rows):
            return [shown_t / 1000 - held[int(e[0])][1] for e, (_, shown_t) in rows if int(e[0]) in held]
        pairs = list(zip(received, shown))
        undelayed = lateness([p for p in pairs if p[0][3] / 1000 < killed])
        delayed = lateness([p for p in pairs if p[0][3] / 1000 > set_at + 0.5])
        check(delayed, "no delayed line to measure")
        print(f"shown after the direct reader got it: slider 0 s: median "
              f"{statistics.median(undelayed or [0]) * 1000:.0f} ms (n={len(undelayed)}); "
              f"slider {DELAY_S} s: median {statistics.median(delayed):.2f} s, "
              f"min {min(delayed):.2f} s, max {max(delayed):.2f} s (n={len(delayed)})")
        check(min(delayed) >= DELAY_S - 0.3 and statistics.median(delayed) <= DELAY_S + 1.0,
              f"lines were not held {DELAY_S} s: {[round(d, 2) for d in delayed]}")

        # The relay's deaths never held up the UI thread, nor did the stop at quit.
        app.quit_with_escape()
        print(lateness_line(app.check_ui_responsive(started_ns)))
        app.check_no_sanitizer_report()
        print(f"PASS: Spanish on the relay's page, a relay restart without a missing line, "
              f"the slider holds lines {DELAY_S} s")
        return 0
    except Failure as e:
        return failed(e, app)
    finally:
        if watcher:
            watcher.stop()
        if direct:
            direct.stopped = True
        close_parts(viewer, app, peers, relay, redis, workdir=workdir)


if __name__ == "__main__":
    sys.exit(main())
