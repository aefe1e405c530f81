"""End to end: captions into a YouTube live stream through its caption
ingestion URL, against the fake endpoint of e2e_peers. The URL (with its cid)
is in the keychain, as the settings dialog stores it; the fake Live API says
a numbered line ("Line 7 of the sermon.") every 0.6 s, and the endpoint
fails its first POSTs (a server fault, then a connection dropped mid-answer).

Checks what YouTube would show: one caption per seq, seq rising by one from
1, a refused POST sent again with its seq and body, no line twice or out of
order, blocks of at most two lines of 32 characters, the UTC timestamp of the
words, at most about one POST a second; and that the cid is nowhere in the
application's log or settings file. Prints posts per second and the time
from a line's transcript to the POST that carries it, and from the block's
timestamp to the POST's arrival."""

import argparse
import datetime
import json
import os
import re
import secrets
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import App, Failure, check, close_parts, failed, latency_line, require_rig, wait_until  # noqa: E402
from live_run_e2e import Peers  # noqa: E402

STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$")
FAULTS = 2
LINES = 40


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    args = parser.parse_args()
    require_rig("xdotool")

    workdir = tempfile.mkdtemp(prefix="dz-youtube.")
    peers = app = None
    cid = "e2e-" + secrets.token_hex(12)
    try:
        steps = [{"after_ms": 600, "transcript": " Line {seq} of the sermon."} for _ in range(LINES)]
        scenario = os.path.join(workdir, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"connections": [{"steps": steps}]}, f)
        peers = Peers(args.peers, scenario, None, ["--youtube-cid", cid, "--youtube-faults", str(FAULTS)])
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "live_api_url": peers.info["live_url"],
            "youtube_captions_enabled": True,
        }
        app = App(args.binary, settings=settings, extra_env={
            "GEMINI_API_KEY": "e2e-" + secrets.token_hex(8), "QT_LOGGING_RULES": "dz.*.debug=true"})
        app.start()
        app.find_window()
        app.wait_for_input()
        started = datetime.datetime.now(datetime.timezone.utc)
        app.press_start(lambda: peers.count("connected") >= 1)

        def posts():
            return [r for r in peers.report()["youtube"] if r["method"] == "POST"]

        def numbers(post):
            return [int(n) for n in re.findall(r"Line (\d+) of", post["body"])]

        last = f"Line {LINES - 2} of"  # the line in progress at the end may wait for the silence break
        check(wait_until(lambda: any(last in p["body"] for p in posts()), LINES * 0.6 + 30, 0.5),
              f"line {LINES - 2} never reached the endpoint: {[p['body'] for p in posts()][-3:]}")
        all_posts = posts()
        check(len(all_posts) > FAULTS + 2, f"only {len(all_posts)} POSTs")
        check(all(p["cid_ok"] for p in all_posts), "a POST without the URL's cid")
        check(all(p["path"] == "/closedcaption" for p in all_posts), "a POST to another path")
        check(all(p["content_type"].startswith("text/plain") for p in all_posts), "a POST that is not text/plain")

        # The faults: the same caption again, seq and body, until it is taken.
        first = all_posts[0]
        check(first["seq"] == 1, f"the first seq is {first['seq']}")
        for retry in all_posts[1:FAULTS + 1]:
            check(retry["seq"] == first["seq"] and retry["body"] == first["body"],
                  f"a retry changed the caption: {first} then {retry}")

        # What YouTube shows: the first POST of each seq.
        shown = {}
        for p in all_posts:
            if p["seq"] in shown:
                check(shown[p["seq"]]["body"] == p["body"], f"seq {p['seq']} carried two captions")
            else:
                shown[p["seq"]] = p
        seqs = sorted(shown)
        check(seqs == list(range(1, len(seqs) + 1)), f"seq does not rise by one: {seqs}")
        said = []
        set_to_post = []  # the block's time (its timestamp) to its first POST's arrival, ms
        for seq in seqs:
            body = shown[seq]["body"]
            stamp, _, text = body.rstrip("\n").partition("\n")
            check(STAMP.match(stamp), f"not a timestamp line: {stamp!r}")
            at = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=datetime.timezone.utc)
            check(started - datetime.timedelta(seconds=2) <= at <= started + datetime.timedelta(minutes=3),
                  f"the timestamp {stamp} is not the words' time in UTC (started {started})")
            set_to_post.append(shown[seq]["wall_ms"] - at.timestamp() * 1000)
            lines = text.split("<br>")
            check(1 <= len(lines) <= 2 and all(0 < len(line) <= 32 for line in lines),
                  f"a caption of more than two lines of 32: {lines}")
            said += numbers(shown[seq])
        check(said == sorted(set(said)), f"a line twice or out of order: {said}")
        check(said[0] == 1, f"the first line is missing: {said}")

        arrivals = [shown[s]["t_ns"] for s in seqs]
        gaps = [(b - a) / 1e9 for a, b in zip(arrivals, arrivals[1:])]
        span = (arrivals[-1] - arrivals[0]) / 1e9
        rate = (len(arrivals) - 1) / span if span > 0 else 0
        check(min(gaps) >= 0.9, f"POSTs closer than the pace: {min(gaps):.3f} s")
        # A line's transcript to the first POST that carries it (held words and
        # the pop-on block's gathering included).
        with peers.lock:
            sent = [e["t_ns"] for e in peers.events if e["event"] == "transcript"]
        latencies = []
        for seq in seqs:
            for n in numbers(shown[seq]):
                if n <= len(sent):
                    latencies.append((shown[seq]["t_ns"] - sent[n - 1]) / 1e6)
        print(f"{len(all_posts)} POSTs, {len(seqs)} captions shown, {FAULTS} failed (a 500, a dropped "
              f"connection) and sent again; {rate:.2f} POSTs/s, shortest gap {min(gaps):.2f} s; "
              f"{len(said)} of {LINES} lines; duplicates {len(said) - len(set(said))}")
        print(latency_line("line's transcript -> its POST", latencies, 95))
        print(latency_line("block set (its timestamp) -> POST at the endpoint, retries included", set_to_post, 95))

        log = app.stderr_tail(lines=1_000_000)
        check(re.search(r'YouTube captions post to "?127\.0\.0\.1"? in clear text', log),
              "the log does not name the endpoint's host: "
              + "".join(line for line in log.splitlines(True) if "YouTube" in line)[-2000:])
        check(cid not in log, "the cid is in the application's log")
        with open(app.settings_path, encoding="utf-8") as f:
            check(cid not in f.read(), "the cid is in the settings file")
        print("PASS: captions reach the ingestion endpoint once each, seq rising, retried without duplicates")
        return 0
    except Failure as e:
        return failed(e, app)
    finally:
        close_parts(app, peers, workdir=workdir)


if __name__ == "__main__":
    sys.exit(main())
