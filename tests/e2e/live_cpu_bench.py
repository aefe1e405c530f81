"""Benchmark: what the whole application costs during a live run.

The real binary runs a live run with every local output on (the OBS overlay
with one headless Chromium page following it, ProPresenter Audience + Stage,
the translated voice playing) while a talkative speaker (about three words a
second) keeps the fake Live API answering. After a warm-up, the CPU time of
each of the application's threads is read from /proc over the measuring
window. Prints the figures; asserts nothing but that the run worked. Use a
release build with tests (see the README) for figures that mean something:

  scripts/with-test-env python3 tests/e2e/live_cpu_bench.py \\
      --binary build/bench/bin/devidaz-azod --peers build/bench/bin/e2e_peers \\
      --scenario tests/e2e/talkative_scenario.json

--go-away-every-s 10 adds what hand-overs cost: the service announces the end
of each connection that often (a real service does so about every 10 minutes).
"""

import argparse
import collections
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (App, Failure, check, free_port, keep_speaking, lateness_line, require_rig,  # noqa: E402
                        wait_until)
from live_run_e2e import Peers, main_window_latencies  # noqa: E402

SPEECH = "Good morning and welcome to all of you who joined us here today"


def thread_times(pid):
    """CPU seconds of each thread name of a process, summed over its threads."""
    ticks = os.sysconf("SC_CLK_TCK")
    times = collections.Counter()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # the thread ended while we looked
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        times[name] += (int(fields[11]) + int(fields[12])) / ticks
    return times


def open_page(url, workdir):
    """One headless Chromium on the overlay page, as OBS would hold it."""
    return subprocess.Popen(
        ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", f"--user-data-dir={os.path.join(workdir, 'chromium')}", url],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--warm-up-s", type=float, default=10)
    parser.add_argument("--duration-s", type=float, default=60)
    parser.add_argument("--go-away-every-s", type=float, default=0,
                        help="the service announces the end of each connection this often (0: never)")
    parser.add_argument("--extra-languages", default="",
                        help="languages translated into besides English, e.g. Spanish,Ukrainian")
    args = parser.parse_args()
    require_rig("xdotool", "espeak-ng", "paplay", "sox", "chromium")

    workdir = tempfile.mkdtemp(prefix="dz-cpu.")
    stop_speaking = threading.Event()
    peers = app = page = None
    extra_pages = []
    extras = [name for name in args.extra_languages.split(",") if name]
    try:
        peers = Peers(args.peers, args.scenario, None)
        obs_port = free_port()
        app = App(args.binary, settings={
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "extra_target_languages": extras,
            "obs_enabled": True, "obs_port": str(obs_port),
            "pp_enabled": True, "pp_host": "127.0.0.1", "pp_port": str(peers.info["propresenter_port"]),
            "pp_target": "Audience + Stage",
            "audio_out_enabled": True,
            "live_api_url": peers.info["live_url"],
        }, extra_env={"GEMINI_API_KEY": "bench-" + secrets.token_hex(8)}, accessible=False)
        app.start()
        app.find_window()
        app.wait_for_input()
        app.press_start(lambda: peers.count("setup") >= 1)
        page = open_page(f"http://127.0.0.1:{obs_port}/", workdir)
        # A page per further language, each on its own stream.
        languages = json.load(urllib.request.urlopen(f"http://127.0.0.1:{obs_port}/languages", timeout=10))
        for entry in languages["languages"][1:]:
            extra_pages.append(open_page(f"http://127.0.0.1:{obs_port}/?lang={entry['code']}",
                                         os.path.join(workdir, entry["code"])))
        threading.Thread(target=keep_speaking, args=(workdir, stop_speaking, SPEECH, 0.8), daemon=True).start()
        check(wait_until(lambda: peers.count("transcript") > 0, 30), "the fake service never answered")

        stop_going_away = threading.Event()
        if args.go_away_every_s > 0:
            def go_away():
                while not stop_going_away.wait(args.go_away_every_s):
                    peers.send("goaway 5s")
            threading.Thread(target=go_away, daemon=True).start()
        time.sleep(args.warm_up_s)
        before = thread_times(app.proc.pid)
        words0 = peers.count("transcript")
        t0 = time.monotonic()
        time.sleep(args.duration_s)
        after = thread_times(app.proc.pid)
        with open(f"/proc/{app.proc.pid}/status", encoding="utf-8") as f:
            rss_mb = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024
        stop_going_away.set()
        elapsed = time.monotonic() - t0
        words = peers.count("transcript") - words0
        check(app.alive(), "the application died during the run: " + app.stderr_tail())

        used = {name: after[name] - before.get(name, 0.0) for name in after}
        total = sum(used.values())
        handing_over = f", a hand-over every {args.go_away_every_s:g} s" if args.go_away_every_s > 0 else ""
        in_languages = f" into {1 + len(extras)} languages" if extras else ""
        print(f"live run{in_languages} for {elapsed:.0f} s: {words / elapsed:.1f} words/s from the service, "
              f"overlay page open, ProPresenter on, translated voice playing{handing_over}")
        print(f"resident memory at the end: {rss_mb:.0f} MB")
        print(f"whole application: {100 * total / elapsed:.2f} % of one core")
        for name, seconds in sorted(used.items(), key=lambda item: -item[1])[:8]:
            print(f"  {name:<20} {100 * seconds / elapsed:.2f} %")
        stop_speaking.set()
        app.quit_with_escape()
        timing = app.ui_timing()
        print(main_window_latencies(peers, timing))
        print("UI thread: " + lateness_line(timing["tick_lateness_ms"]))
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        stop_speaking.set()
        for p in [page, *extra_pages]:
            if p is not None:
                p.kill()
                p.wait()
        if app is not None:
            app.close()
        if peers is not None:
            peers.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
