"""End to end: a run with transcripts on, into English and Spanish, through
service cuts (a goAway every few seconds), ended by kill -9 as a crash or a
power cut would end it. The fake Live API numbers every line it sends
("Line 17 of the sermon."), so the files can be checked line by line: each
language's plain-text transcript holds every finished caption once, in
order, without a gap, up to at most the one in progress at the kill; its
WebVTT file reads back as a player reads one (signature, numbered cues with
growing times, one line of text each) and holds the same lines.
"""

import argparse
import glob
import json
import os
import re
import secrets
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import App, Failure, check, close_parts, failed, require_rig, wait_until  # noqa: E402
from live_run_e2e import Peers  # noqa: E402

LINE = re.compile(r"^\[(\d\d):(\d\d):(\d\d)\] Line (\d+) of the sermon\.$")
TIMING = re.compile(r"^(\d\d+):(\d\d):(\d\d)\.(\d\d\d) --> (\d\d+):(\d\d):(\d\d)\.(\d\d\d)$")


def numbers_in_text(path):
    numbers = []
    with open(path, encoding="utf-8") as f:
        content = f.read()
    check(content.endswith("\n"), f"{os.path.basename(path)} ends inside a line")
    for line in content.splitlines():
        m = LINE.match(line)
        check(m, f"not a transcript line: {line!r}")
        numbers.append(int(m.group(4)))
    return numbers


def numbers_in_vtt(path):
    """A strict reading of the WebVTT file: what a player would show."""
    with open(path, encoding="utf-8") as f:
        content = f.read()
    check(content.startswith("WEBVTT\n\n"), f"{os.path.basename(path)} lacks the WebVTT signature")
    check(content.endswith("\n\n"), f"{os.path.basename(path)} ends inside a cue")
    numbers, last_start = [], -1.0
    for n, block in enumerate(content[len("WEBVTT\n\n"):].split("\n\n")[:-1], start=1):
        lines = block.split("\n")
        check(len(lines) == 3 and lines[0] == str(n), f"cue {n} is malformed: {block!r}")
        m = TIMING.match(lines[1])
        check(m, f"cue {n} has no timing line: {lines[1]!r}")
        g = [int(x) for x in m.groups()]
        start = g[0] * 3600 + g[1] * 60 + g[2] + g[3] / 1000
        end = g[4] * 3600 + g[5] * 60 + g[6] + g[7] / 1000
        check(start < end and start >= last_start, f"cue {n} times go back: {lines[1]}")
        last_start = start
        text = re.match(r"^Line (\d+) of the sermon\.$", lines[2])
        check(text, f"cue {n} text: {lines[2]!r}")
        numbers.append(int(text.group(1)))
    return numbers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--seconds", type=int, default=14, help="how long the run goes before the kill")
    args = parser.parse_args()
    require_rig("xdotool")

    workdir = tempfile.mkdtemp(prefix="dz-transcripts.")
    folder = os.path.join(workdir, "Transcripts")  # made by the application
    peers = app = None
    try:
        # Each connection sends a numbered line every 0.6 s, six of them,
        # then announces its end: a cut every ~4 s. Each language counts its
        # own lines across its connections.
        steps = [{"after_ms": 600, "transcript": " Line {seq} of the sermon.", "turn_complete": True}
                 for _ in range(6)]
        steps.append({"after_ms": 100, "go_away": "1s"})
        scenario = os.path.join(workdir, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"connections": [{"steps": steps}]}, f)
        peers = Peers(args.peers, scenario, None)
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "extra_target_languages": ["Spanish"],
            "live_api_url": peers.info["live_url"],
            "transcripts_enabled": True,
            "transcripts_folder": folder,
        }
        app = App(args.binary, settings=settings, extra_env={"GEMINI_API_KEY": "e2e-" + secrets.token_hex(8)})
        app.start()
        app.find_window()
        app.wait_for_input()
        app.press_start(lambda: peers.count("connected") >= 2)
        # Two languages: two setups at the start and two at every cut.
        wait_until(lambda: peers.count("setup") >= 6, args.seconds + 20, 0.2)
        check(peers.count("setup") >= 6, f"only {peers.count('setup')} setups: the service cuts did not happen")
        app.proc.kill()  # SIGKILL: no chance to finish anything
        app.proc.wait()
        time.sleep(0.5)
        report = peers.report()
        code_of = {i: r["setup"]["generationConfig"]["translationConfig"]["targetLanguageCode"]
                   for i, r in enumerate(report["live"]) if r["setup"]}
        with peers.lock:
            sent_to = [code_of.get(e["conn"]) for e in peers.events if e["event"] == "transcript"]

        for language, code in (("English", "en"), ("Spanish", "es")):
            texts = glob.glob(os.path.join(folder, f"* {language}.txt"))
            vtts = glob.glob(os.path.join(folder, f"* {language}.vtt"))
            check(len(texts) == 1 and len(vtts) == 1, f"{language}: files {os.listdir(folder)}")
            numbers = numbers_in_text(texts[0])
            check(numbers, f"{language}: an empty transcript")
            check(numbers == sorted(set(numbers)), f"{language}: lines twice or out of order: {numbers}")
            check(numbers == list(range(numbers[0], numbers[-1] + 1)), f"{language}: a line is missing: {numbers}")
            check(numbers_in_vtt(vtts[0]) == numbers, f"{language}: the WebVTT file differs from the text")
            sent = sent_to.count(code)
            print(f"{language}: {len(numbers)} lines written ({numbers[0]}..{numbers[-1]}), {sent} sent")
            check(numbers[0] == 1, f"{language}: the first line is missing")
            check(numbers[-1] >= sent - 1, f"{language}: more than the line in progress was lost")
        print("PASS: transcripts survive kill -9 through service cuts: every finished caption once, in order")
        return 0
    except Failure as e:
        return failed(e, app)
    finally:
        close_parts(app, peers, workdir=workdir)


if __name__ == "__main__":
    sys.exit(main())
