"""Benchmark (opt-in, not run in CI): how long the UI thread stalls when an
operator starts, stops, restarts or changes the language of a run.

The real binary runs into five languages with a large user word list
(20,000 words and 2,000 phrases by default) against the fake Live API. Show
control drives it: Start, a language change (which restarts the run), Stop,
repeated --cycles times. At the end the application quits with Escape and its
UI timing file gives the lateness of every tick of the UI timer; each tick
later than 10 ms is put down to the action before it. When the application
sampled the UI thread during stalls (DEVIDAZ_UI_TIMING records what it was
doing), the most frequent frames are printed as well. A glossary of --glossary
lines (for every language and for each of the run's) is in place too.

  scripts/with-test-env python3 tests/e2e/start_stop_bench.py \\
      --binary build/bench/bin/devidaz-azod --peers build/bench/bin/e2e_peers

The test suite runs a small version on the test build, which fails when the
UI thread stalls longer than --max-stall-ms.
"""

import argparse
import collections
import os
import random
import secrets
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from control_e2e import free_udp_port, started_with_control  # noqa: E402
from e2e_common import (BLOCKLIST_NAME, App, Failure, check, close_parts, failed, free_port,  # noqa: E402
                        lateness_line, require_rig, stall_report)
from live_run_e2e import talking_peers  # noqa: E402

EXTRA_LANGUAGES = ["Spanish", "Ukrainian", "French", "German"]
PRIMARIES = ["English", "Portuguese"]


def word_list(words, phrases):
    """A user word list of made-up words and two-word phrases."""
    rng = random.Random(7)
    letters = "abcdefghijklmnopqrstuvwxyz"

    def word():
        return "".join(rng.choice(letters) for _ in range(rng.randint(5, 10)))

    lines = [word() for _ in range(words)] + [f"{word()} {word()}" for _ in range(phrases)]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--cycles", type=int, default=50)
    parser.add_argument("--words", type=int, default=20000)
    parser.add_argument("--phrases", type=int, default=2000)
    parser.add_argument("--languages", type=int, default=5, help="1 to 5")
    parser.add_argument("--glossary", type=int, default=500, help="glossary lines")
    parser.add_argument("--max-stall-ms", type=float, help="fail when a stall after an action is longer")
    args = parser.parse_args()
    require_rig("xdotool", "curl", "secret-tool")
    binary = os.path.realpath(args.binary)

    workdir = tempfile.mkdtemp(prefix="dz-start-stop-bench.")
    peers = app = None
    try:
        peers = talking_peers(args.peers, workdir, 200, 500)
        control_port = free_port()
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": PRIMARIES[0],
            "extra_target_languages": EXTRA_LANGUAGES[:max(0, args.languages - 1)],
            "live_api_url": peers.info["live_url"],
            "obs_enabled": True,
            "obs_port": free_port(),
            "control_enabled": True,
            "control_port": control_port,
            "osc_enabled": False,
            "osc_port": free_udp_port(),
        }
        app = App(binary, settings=settings, extra_env={"GEMINI_API_KEY": "bench-" + secrets.token_hex(8)},
                  accessible=False)
        with open(os.path.join(app.home, BLOCKLIST_NAME), "w", encoding="utf-8") as f:
            f.write(word_list(args.words, args.phrases))
        with open(os.path.join(app.home, ".devidaz-azod-glossary.txt"), "w", encoding="utf-8") as f:
            languages = ["*", PRIMARIES[0], *EXTRA_LANGUAGES]
            f.write("".join(f"{languages[i % len(languages)]}: term{i} => Term {i}\n" for i in range(args.glossary)))
        api = started_with_control(app, control_port)

        actions = []  # (monotonic ns, name)

        def act(name, path, body=None):
            actions.append((time.monotonic_ns(), name))
            status, state = api.call("POST", path, body=body)
            check(status == 200, f"{name} answered {status}: {state}")
            time.sleep(0.3)  # the time after the action in which its stalls are counted

        for n in range(args.cycles):
            act("start", "start")
            act("language change", "language", {"name": PRIMARIES[(n + 1) % len(PRIMARIES)]})
            act("stop", "stop")
        app.quit_with_escape()
        timing = app.ui_timing()

        by_action = collections.defaultdict(list)
        for t, ms in timing["slow_ticks"]:
            before = [name for at, name in actions if at <= t]
            by_action[before[-1] if before else "before the first action"].append(ms)
        print(f"{args.cycles} cycles, {args.languages} languages, "
              f"{args.words} words + {args.phrases} phrases in the user list, {args.glossary} glossary lines")
        print(lateness_line(timing["tick_lateness_ms"]))
        for name in ["start", "language change", "stop"]:
            late = by_action.get(name, [])
            longest = f"{max(late):.1f} ms" if late else "under 10 ms"
            print(f"{name}: longest UI stall {longest}, "
                  f"{len(late)} ticks later than 10 ms, {sum(ms > 16 for ms in late)} later than 16 ms")
        worst = max((ms for name, late in by_action.items() if name != "before the first action" for ms in late),
                    default=0.0)
        print(f"UI thread's longest stall after an action: {worst:.1f} ms")

        print(stall_report(binary, timing.get("stall_samples", [])))
        if args.max_stall_ms is not None:
            check(worst <= args.max_stall_ms, f"the UI thread stalled {worst:.0f} ms after an action")
            print("PASS")
        return 0
    except Failure as e:
        return failed(e, app)
    finally:
        close_parts(app, peers, workdir=workdir)


if __name__ == "__main__":
    sys.exit(main())
