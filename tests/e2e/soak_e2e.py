"""Soak: the service cuts the connection every few seconds while speech plays.

The real binary runs a live run against the fake Live API (which answers
each spoken sentence) with the web overlay and spoken output on. Every
--cut-every-s the fake sends goAway and closes with 1011; the run must
reconnect each time and captions must keep coming. Prints resident memory
and thread count after warm-up and at the end, and the captions delivered
per cut. The CI variant runs 2 minutes; the full soak is 30 minutes
(--duration-s 1800)."""

import argparse
import collections
import os
import secrets
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (App, Failure, check, free_port, keep_speaking, require_rig, status_colour,  # noqa: E402
                        wait_until)
from live_run_e2e import CaptionPoller, Peers, proc_figures  # noqa: E402


def thread_census(pid):
    """Thread names of a process and how many of each."""
    names = collections.Counter()
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names[f.read().strip()] += 1
        except OSError:
            pass  # the thread ended while we looked
    return names


def settled_threads(pid, samples=6, every_s=0.5):
    """The smallest thread census over a few seconds: a reconnect or a DNS
    lookup briefly adds a thread, a leak stays."""
    best = None
    for n in range(samples):
        if n:
            time.sleep(every_s)
        census = thread_census(pid)
        if best is None or sum(census.values()) < sum(best.values()):
            best = census
    return best


def census_change(before, after):
    grown = after - before
    shrunk = before - after
    parts = [f"+{n} {name}" for name, n in sorted(grown.items())]
    parts += [f"-{n} {name}" for name, n in sorted(shrunk.items())]
    return ", ".join(parts) or "none"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--duration-s", type=float, default=120)
    parser.add_argument("--cut-every-s", type=float, default=5)
    args = parser.parse_args()
    require_rig("xdotool", "espeak-ng", "paplay", "sox")

    workdir = tempfile.mkdtemp(prefix="dz-soak.")
    stop_speaking = threading.Event()
    peers = app = poller = None
    try:
        peers = Peers(args.peers, args.scenario, None)
        obs_port = free_port()
        app = App(args.binary, settings={
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "obs_enabled": True, "obs_port": str(obs_port),
            "audio_out_enabled": True,
            "live_api_url": peers.info["live_url"],
        }, extra_env={"GEMINI_API_KEY": "soak-" + secrets.token_hex(8)})
        app.start()
        app.find_window()
        poller = CaptionPoller(obs_port)
        check(wait_until(lambda: poller.requests > 0, 10), "the overlay does not answer /caption")
        app.wait_for_input()
        app.press_start(lambda: peers.count("setup") >= 1)
        threading.Thread(target=keep_speaking, daemon=True,
                         args=(workdir, stop_speaking, "Good morning and welcome to all of you", 1.5)).start()

        cuts = int(args.duration_s // args.cut_every_s)
        warm_up = min(3, cuts)
        per_cut = []
        missed_reconnects = 0
        start_figures = None
        for n in range(cuts):
            since = time.monotonic_ns()
            time.sleep(args.cut_every_s)
            captions = sum(1 for t, text in poller.snapshot() if t > since and text)
            per_cut.append(captions)
            setups = peers.count("setup")
            peers.send("cut")
            if not wait_until(lambda: peers.count("setup") > setups, 15):
                missed_reconnects += 1
            check(app.alive(), f"the application died after cut {n + 1}: {app.stderr_tail()}")
            if n + 1 == warm_up:
                start_figures = proc_figures(app.proc.pid)
                start_threads = settled_threads(app.proc.pid)
        end_figures = proc_figures(app.proc.pid)
        end_threads = settled_threads(app.proc.pid)
        stop_speaking.set()

        _, rss0, _ = start_figures
        _, rss1, _ = end_figures
        threads0 = sum(start_threads.values())
        threads1 = sum(end_threads.values())
        print(f"soak: {cuts} cuts every {args.cut_every_s:.0f} s, {peers.count('setup')} connections, "
              f"{missed_reconnects} cuts without a reconnect")
        print(f"soak: captions per cut min {min(per_cut)}, mean {statistics.mean(per_cut):.1f}, "
              f"cuts without a caption {sum(1 for c in per_cut if c == 0)}")
        print(f"soak: resident memory after warm-up {rss0:.0f} MB, at the end {rss1:.0f} MB "
              f"({(rss1 - rss0) / rss0 * 100:+.1f} %); threads {threads0} -> {threads1} "
              f"({census_change(start_threads, end_threads)})")
        print(f"soak: status dot at the end: {status_colour()}")
        check(missed_reconnects == 0, f"{missed_reconnects} cuts were not followed by a reconnect")
        check(sum(per_cut[warm_up:]) > 0, "no captions after warm-up")
        # Qt's pooled threads (name lookups and the like) are capped by their
        # pool and expire when idle, so only the application's own count.
        own0 = threads0 - start_threads["Thread (pooled)"]
        own1 = threads1 - end_threads["Thread (pooled)"]
        check(own1 <= own0 + 2, f"threads grew from {threads0} to {threads1}: "
              f"{census_change(start_threads, end_threads)}")
        app.quit_with_escape()
        app.check_no_sanitizer_report()
        print("soak: passed")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}")
        if app is not None:
            print(app.stderr_tail())
        return 1
    finally:
        stop_speaking.set()
        if poller is not None:
            poller.stop()
        if app is not None:
            app.close()
        if peers is not None:
            peers.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
