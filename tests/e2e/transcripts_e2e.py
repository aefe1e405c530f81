"""End to end: a run with transcripts on, into English and Spanish, through
service cuts (a goAway every few seconds), ended by kill -9 as a crash or a
power cut would end it. The fake Live API numbers every line it sends
("Line 17 of the sermon."), so the files can be checked line by line: each
language's plain-text transcript holds every finished caption once, in
order, without a gap, up to at most the one in progress at the kill; its
WebVTT and SubRip files read back as a player reads them (signature,
numbered cues that never overlap, one or two lines of at most 42 characters,
1 to 7 s on screen) and hold the same lines, up to the blocks still on
screen or waiting at the kill.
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


# What a cue may still owe at the kill: the block on screen, the ones waiting
# for their turn (2 s at most) and the one gathering (3 s): lines 0.6 s apart.
MAX_LINES_IN_FLIGHT = 10


def numbers_in_subtitles(path, srt=False):
    """A strict reading of a WebVTT or SubRip file: what a player would show."""
    with open(path, encoding="utf-8") as f:
        content = f.read()
    name = os.path.basename(path)
    if not srt:
        check(content.startswith("WEBVTT\n\n"), f"{name} lacks the WebVTT signature")
        content = content[len("WEBVTT\n\n"):]
    check(content == "" or content.endswith("\n\n"), f"{name} ends inside a cue")
    timing = TIMING if not srt else re.compile(TIMING.pattern.replace("\\.", ","))
    texts, last_end = [], 0.0
    for n, block in enumerate(content.split("\n\n")[:-1], start=1):
        lines = block.split("\n")
        check(len(lines) in (3, 4) and lines[0] == str(n), f"{name}: cue {n} is malformed: {block!r}")
        m = timing.match(lines[1])
        check(m, f"{name}: cue {n} has no timing line: {lines[1]!r}")
        g = [int(x) for x in m.groups()]
        start = g[0] * 3600 + g[1] * 60 + g[2] + g[3] / 1000
        end = g[4] * 3600 + g[5] * 60 + g[6] + g[7] / 1000
        check(start >= last_end, f"{name}: cue {n} overlaps the one before: {lines[1]}")
        check(1.0 - 1e-3 <= end - start <= 7.0 + 1e-3, f"{name}: cue {n} is up {end - start:.3f} s")
        last_end = end
        for line in lines[2:]:
            check(0 < len(line) <= 42, f"{name}: cue {n} has a line of {len(line)} characters: {line!r}")
        texts.append(" ".join(lines[2:]))
    said = " ".join(texts)
    numbers = [int(x) for x in re.findall(r"Line (\d+) of the sermon\.", said)]
    check(re.sub(r"Line \d+ of the sermon\.", "", said).strip() == "", f"{name}: text that is no line: {said!r}")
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
            srts = glob.glob(os.path.join(folder, f"* {language}.srt"))
            check(len(texts) == len(vtts) == len(srts) == 1, f"{language}: files {os.listdir(folder)}")
            numbers = numbers_in_text(texts[0])
            check(numbers, f"{language}: an empty transcript")
            check(numbers == sorted(set(numbers)), f"{language}: lines twice or out of order: {numbers}")
            check(numbers == list(range(numbers[0], numbers[-1] + 1)), f"{language}: a line is missing: {numbers}")
            cued = numbers_in_subtitles(vtts[0])
            check(numbers_in_subtitles(srts[0], srt=True) == cued, f"{language}: the SubRip file differs")
            check(cued == numbers[:len(cued)] and len(cued) >= len(numbers) - MAX_LINES_IN_FLIGHT,
                  f"{language}: the subtitles {cued} differ from the text {numbers}")
            sent = sent_to.count(code)
            print(f"{language}: {len(numbers)} lines written ({numbers[0]}..{numbers[-1]}), {len(cued)} in cues, "
                  f"{sent} sent")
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
