"""End to end: the service cuts the connection while the speaker talks, and
no audio is lost. A time-coded signal plays into the virtual microphone for
the whole run; the fake Live API cuts every connection after 6 s, by turns
without notice (close 1011) and after a goAway with 2 s left, and reads back
which moments of the signal reached it over all connections. Holes are lost
audio, overlaps are audio sent twice. Prints the figures; fails on a hole
longer than the limit, on a status that does not come back green, or on a
run that ends.
"""

import argparse
import os
import secrets
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (App, Failure, check, close_parts, coverage_line, failed, require_rig,  # noqa: E402
                        status_colour, wait_until, write_time_code_wav)
from live_run_e2e import Peers  # noqa: E402

CUTS = 4
SIGNAL_S = 34  # the four cuts at ~6, 12, 18 (+2) and 26 s, and a while after
HOLE_LIMIT_S = 0.1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--scenario", required=True)
    args = parser.parse_args()
    require_rig("xdotool", "paplay")

    workdir = tempfile.mkdtemp(prefix="dz-cuts.")
    peers = app = player = None
    try:
        peers = Peers(args.peers, args.scenario, None)
        signal = write_time_code_wav(args.peers, os.path.join(workdir, "signal.wav"), SIGNAL_S)
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "live_api_url": peers.info["live_url"],
        }
        app = App(args.binary, settings=settings, extra_env={"GEMINI_API_KEY": "e2e-" + secrets.token_hex(8)},
                  accessible=False)
        app.start()
        app.find_window()
        app.wait_for_input()
        # The signal plays from before Start: what the run captures from its
        # first chunk on must reach the service.
        player = subprocess.Popen(["paplay", "-d", "mic", signal])
        app.press_start(lambda: peers.count("connected") >= 1)
        check(wait_until(lambda: status_colour() == "green", 20, 0.1), "the status did not turn green")
        check(wait_until(lambda: peers.count("setup") >= CUTS + 1, SIGNAL_S + 20, 0.2),
              f"only {peers.count('setup')} connections for {CUTS} cuts")
        player.wait(timeout=SIGNAL_S + 30)
        check(wait_until(lambda: status_colour() == "green", 15, 0.1), "not green after the last cut")
        time.sleep(1.0)  # the last chunks reach the fake
        check(app.alive(), "the application ended")
        coverage = peers.report()["coverage"]
        print(coverage_line(coverage))
        # The run starts after the signal does, and the signal stops before
        # the run: only holes between the first and the last moment heard count.
        holes = [b - a for a, b in coverage["holes"]]
        print(f"{CUTS} cuts: lost {coverage['hole_s'] * 1000 / CUTS:.0f} ms per cut on average, "
              f"largest hole {max(holes, default=0) * 1000:.0f} ms; "
              f"sent twice {coverage['overlap_s'] * 1000 / CUTS:.0f} ms per cut")
        check(all(h <= HOLE_LIMIT_S for h in holes), f"audio lost at a cut: {coverage_line(coverage)}")
        app.check_no_sanitizer_report()
        print("PASS: no audio lost across the service's cuts")
        return 0
    except Failure as e:
        return failed(e, app)
    finally:
        if player and player.poll() is None:
            player.kill()
        close_parts(app, peers, workdir=workdir)


if __name__ == "__main__":
    sys.exit(main())
