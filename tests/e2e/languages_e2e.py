"""End to end: one run translates into three languages at once (English, the
primary, and Spanish and Ukrainian besides it), and every output shows the
language it was given: the web overlay's event stream of each language,
ProPresenter's stage message (English) and audience Message (Spanish). The
fake Live API marks every word with the language its connection asked for
("es:Good"), so a caption in the wrong place is seen at once.

The service announces the end of every connection every 10 s (each language
hands over on its own); a time-coded signal plays into the virtual
microphone for the whole run and the fake reads back, per language, which
moments of it reached that language's connections. Prints the figures;
fails on a crossed caption, a language without captions, or a hole longer
than the limit in any language. With --refuse Ukrainian the service refuses
that language's every setup (close 1007): the other two must caption as
before, and the status line must name the one that fails.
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
from e2e_common import (App, Failure, StatusWatcher, check, close_parts, coverage_line, failed,  # noqa: E402
                        free_port, require_rig, write_time_code_wav)
from live_run_e2e import Peers  # noqa: E402

HOLE_LIMIT_S = 0.1
CODES = {"English": "en", "Spanish": "es", "Ukrainian": "uk"}


class EventStream:
    """Reads one language's /events stream and keeps every caption it carries."""

    def __init__(self, port, code):
        self.url = f"http://127.0.0.1:{port}/events" + ("" if code is None else f"?lang={code}")
        self.captions = []
        self.lock = threading.Lock()
        self.stopped = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while not self.stopped:
            try:
                with urllib.request.urlopen(self.url, timeout=30) as answer:
                    for raw in answer:
                        line = raw.decode("utf-8").strip()
                        if line.startswith("data:"):
                            text = json.loads(line[5:]).get("text", "")
                            if text:
                                with self.lock:
                                    self.captions.append(text)
                        if self.stopped:
                            return
            except OSError:
                time.sleep(0.2)  # not up yet, or restarted: ask again

    def texts(self):
        with self.lock:
            return list(self.captions)


def words_of(texts):
    return [word for text in texts for word in text.split()]


def crossed(words, code):
    """Words that are not marked with `code` (paging may cut a word's mark off its
    word only at a page end, never inside it)."""
    return [w for w in words if not w.startswith(code + ":")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--seconds", type=int, default=90, help="how long the signal plays")
    parser.add_argument("--go-away-every-ms", type=int, default=10000)
    parser.add_argument("--refuse", choices=["Spanish", "Ukrainian"], help="a language the service refuses")
    args = parser.parse_args()
    require_rig("xdotool", "paplay")

    workdir = tempfile.mkdtemp(prefix="dz-languages.")
    peers = app = player = watcher = None
    refused = CODES.get(args.refuse)
    streams = {}
    try:
        # Each connection says a sentence every second until the service
        # tells it to go, then goes 5 s later.
        steps = [{"after_ms": 1000, "transcript": f" Reading {n} of the morning.", "turn_complete": True}
                 for n in range(args.go_away_every_ms // 1000 - 1)]
        steps.append({"after_ms": 1000, "go_away": "5s"})
        scenario = os.path.join(workdir, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"tag_language": True, "refuse_languages": [refused] if refused else [],
                       "connections": [{"steps": steps}]}, f)
        peers = Peers(args.peers, scenario, None)
        signal = write_time_code_wav(args.peers, os.path.join(workdir, "signal.wav"), args.seconds)
        obs_port = free_port()
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "extra_target_languages": ["Spanish", "Ukrainian"],
            "live_api_url": peers.info["live_url"],
            "obs_enabled": True, "obs_port": str(obs_port),
            "pp_enabled": True, "pp_host": "127.0.0.1", "pp_port": str(peers.info["propresenter_port"]),
            "pp_target": "Audience + Stage", "pp_max_chars": 80,
            "pp_stage_language": "", "pp_audience_language": "Spanish",
        }
        app = App(args.binary, settings=settings, extra_env={"GEMINI_API_KEY": "e2e-" + secrets.token_hex(8)})
        watcher = StatusWatcher() if refused else None
        app.start()
        app.find_window()
        if watcher:
            watcher.watch(app.proc.pid)
        app.wait_for_input()
        streams = {code: EventStream(obs_port, code) for code in ("es", "uk")}
        streams["en"] = EventStream(obs_port, None)  # no lang: the primary
        player = subprocess.Popen(["paplay", "-d", "mic", signal])
        app.press_start(lambda: peers.count("connected") >= 3)

        languages = json.load(urllib.request.urlopen(f"http://127.0.0.1:{obs_port}/languages", timeout=10))
        print("languages served: " + json.dumps(languages))
        check([entry["code"] for entry in languages["languages"]] == ["en", "es", "uk"],
              f"the active languages are not served in order: {languages}")
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{obs_port}/caption?lang=de", timeout=10)
            check(False, "an inactive language was answered")
        except urllib.error.HTTPError as e:
            check(e.code == 404, f"an inactive language got {e.code}")

        player.wait(timeout=args.seconds + 30)
        time.sleep(1.5)  # the last chunks and captions arrive
        check(app.alive(), "the application ended")

        if refused:
            named = f"{args.refuse}: Connection lost"
            check(any(named in text for text in watcher.texts()),
                  "the status never named the refused language: " + " | ".join(watcher.texts()))
            print(f"status while {args.refuse} is refused: " + " | ".join(sorted(set(watcher.texts()))))
        for code, stream in streams.items():
            if code == refused:
                check(not stream.texts(), f"the refused {code} has captions: {stream.texts()[:3]}")
                continue
            words = words_of(stream.texts())
            wrong = crossed(words, code)
            print(f"/events for {code}: {len(stream.texts())} captions, {len(words)} words, {len(wrong)} crossed")
            check(words, f"no captions for {code}")
            check(not wrong, f"{code} got other words: {wrong[:10]}")

        pp = peers.report()["propresenter"]
        stage = [r["body"] for r in pp if r["method"] == "PUT" and r["path"] == "/v1/stage/message"]
        audience = [r["body"] for r in pp if r["method"] == "POST" and r["path"].endswith("/trigger")]
        print(f"ProPresenter: {len(stage)} stage messages, {len(audience)} audience Message triggers")
        check(len(stage) >= 5 and all("en:" in b and "es:" not in b and "uk:" not in b for b in stage),
              f"the stage message is not English only: {stage[:3]}")
        check(len(audience) >= 5 and all("es:" in b and "en:" not in b and "uk:" not in b for b in audience),
              f"the audience Message is not Spanish only: {audience[:3]}")

        report = peers.report()
        for language, code in CODES.items():
            if code == refused:
                continue
            taken = [r for r in report["live"] if r["setup"] and r["session"] >= 0
                     and r["setup"]["generationConfig"]["translationConfig"]["targetLanguageCode"] == code]
            cuts = len(taken) - 1
            coverage = report["language_coverage"].get(code)
            check(coverage, f"no audio reached {language}")
            holes = [b - a for a, b in coverage["holes"]]
            print(f"{language}: {cuts} hand-overs, lost {coverage['hole_s'] * 1000 / max(cuts, 1):.0f} ms per "
                  f"hand-over, largest hole {max(holes, default=0) * 1000:.0f} ms; " + coverage_line(coverage))
            check(cuts >= args.seconds * 1000 // args.go_away_every_ms - 2, f"only {cuts} hand-overs for {language}")
            check(all(h <= HOLE_LIMIT_S for h in holes), f"audio lost for {language}: {coverage_line(coverage)}")
        app.check_no_sanitizer_report()
        print("PASS: three languages at once, each output in its own, no audio lost at any hand-over"
              + (f"; {args.refuse} refused without disturbing the others" if refused else ""))
        return 0
    except Failure as e:
        return failed(e, app)
    finally:
        if watcher:
            watcher.stop()
        for stream in streams.values():
            stream.stopped = True
        if player and player.poll() is None:
            player.kill()
        close_parts(app, peers, workdir=workdir)


if __name__ == "__main__":
    sys.exit(main())
