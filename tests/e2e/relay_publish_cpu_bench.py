"""Benchmark: what publishing five languages to a self-hosted relay costs the
application.

The real binary runs two live runs of the same length into five languages
(the most a run takes) while a talkative speaker keeps the fake Live API
answering in every language: once with the self-hosted relay off and once
with it on, publishing to a devidaz-relay (and a redis-server) of the
benchmark's own on free loopback ports. The other outputs are off in both, so
that the difference is the publishing. After a warm-up, the CPU time of the
process and of each of its threads is read from /proc over the measuring
window. Prints the figures, the publisher thread's own share (and what Qt's
HTTP thread grew by) and the caption events the relay received in the
window; asserts nothing but that the runs worked. --rounds repeats the pair
(the mean is printed too): one pair's difference is within the noise of a
tenth of a percent or so. Use a release build:

  scripts/with-test-env python3 tests/e2e/relay_publish_cpu_bench.py \\
      --binary build/bench/bin/devidaz-azod --peers build/bench/bin/e2e_peers \\
      --relay build/bench/bin/devidaz-relay --scenario tests/e2e/talkative_scenario.json
"""

import argparse
import json
import os
import secrets
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import App, Failure, check, keep_speaking, require_rig, wait_until  # noqa: E402
from live_cpu_bench import SPEECH, thread_times  # noqa: E402
from live_run_e2e import Peers  # noqa: E402
from relay_viewer_e2e import EVENT, Redis, Relay  # noqa: E402

EXTRA_LANGUAGES = ["Spanish", "Ukrainian", "French", "German"]
PUBLISHER_THREAD = "relay publish"  # the OwnedThread's name in self_hosted_relay.cpp
# Qt's QNetworkAccessManager does its HTTP on a thread of its own (the name,
# cut to 15 characters); other outputs' managers would share the name, so
# only what it grew by from the run without the relay is counted.
HTTP_THREAD = "QNetworkAccessM"


def process_seconds(pid):
    """utime + stime of the whole process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def relay_seqs(relay, codes):
    """The newest seq the relay holds for each language (0 when none)."""
    seqs = {}
    for code in codes:
        caption = relay.get(f"/e/{EVENT}/caption?lang={code}") or {}
        seq = caption.get("seq", 0)
        seqs[code] = seq if isinstance(seq, int) else 0
    return seqs


def live_run(args, workdir, scenario, token_file, relay, redis):
    """One run; relay None runs with the self-hosted relay off. Returns its figures."""
    stop_speaking = threading.Event()
    peers = app = None
    try:
        peers = Peers(args.peers, scenario, None, ["--self-relay-token-file", token_file])
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "extra_target_languages": EXTRA_LANGUAGES,
            "live_api_url": peers.info["live_url"],
            "obs_enabled": False, "pp_enabled": False, "audio_out_enabled": False,
            "self_relay_enabled": relay is not None,
        }
        if relay is not None:
            settings.update({"self_relay_address": f"http://127.0.0.1:{relay.port}", "self_relay_event": EVENT})
        app = App(args.binary, settings=settings,
                  extra_env={"GEMINI_API_KEY": "bench-" + secrets.token_hex(8)}, accessible=False)
        app.start()
        app.find_window()
        app.wait_for_input()
        languages = 1 + len(EXTRA_LANGUAGES)
        app.press_start(lambda: peers.count("connected") >= languages)
        speaker = threading.Thread(target=keep_speaking, args=(workdir, stop_speaking, SPEECH, 0.8), daemon=True)
        speaker.start()
        check(wait_until(lambda: peers.count("transcript") > 0, 30), "the fake service never answered")
        codes = []
        if relay is not None:
            def published():
                codes[:] = (relay.get(f"/e/{EVENT}/languages") or {}).get("languages", [])
                return len(codes) >= languages
            check(wait_until(published, 30), f"the relay holds {codes}, not {languages} languages")

        time.sleep(args.warm_up_s)
        pid = app.proc.pid
        threads0, process0 = thread_times(pid), process_seconds(pid)
        seqs0 = relay_seqs(relay, codes) if relay else {}
        servers0 = [process_seconds(p.proc.pid) if p else 0.0 for p in (relay, redis)]
        words0 = peers.count("transcript")
        t0 = time.monotonic()
        time.sleep(args.duration_s)
        threads1, process1 = thread_times(pid), process_seconds(pid)
        elapsed = time.monotonic() - t0
        servers1 = [process_seconds(p.proc.pid) if p else 0.0 for p in (relay, redis)]
        seqs1 = relay_seqs(relay, codes) if relay else {}
        words = peers.count("transcript") - words0
        check(app.alive(), "the application died during the run: " + app.stderr_tail())
        stop_speaking.set()
        app.quit_with_escape()
        speaker.join(timeout=30)
        return {
            "elapsed": elapsed,
            "process": process1 - process0,
            "threads": {name: threads1[name] - threads0.get(name, 0.0) for name in threads1},
            "words": words,
            "relay": servers1[0] - servers0[0],
            "redis": servers1[1] - servers0[1],
            "events": {code: seqs1.get(code, 0) - seqs0.get(code, 0) for code in codes},
        }
    finally:
        stop_speaking.set()
        if app is not None:
            app.close()
        if peers is not None:
            peers.close()


def share(seconds, elapsed):
    return 100 * seconds / elapsed


def grew_by(off, on, name):
    """How much more of a core the threads of that name took with the relay on."""
    return share(on["threads"].get(name, 0.0), on["elapsed"]) - share(off["threads"].get(name, 0.0), off["elapsed"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--relay", required=True, help="the devidaz-relay program")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--warm-up-s", type=float, default=10)
    parser.add_argument("--duration-s", type=float, default=60, help="the measuring window of each run")
    parser.add_argument("--rounds", type=int, default=1, help="pairs of runs, off and on")
    args = parser.parse_args()
    require_rig("xdotool", "espeak-ng", "paplay", "sox", "redis-server")

    workdir = tempfile.mkdtemp(prefix="dz-publish-cpu.")
    redis = relay = None
    try:
        # Each language's words marked with it ("es:Good"): the five lanes
        # carry different text, as a real run's do.
        with open(args.scenario, encoding="utf-8") as f:
            script = json.load(f)
        script["tag_language"] = True
        scenario = os.path.join(workdir, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump(script, f)
        token = "bench-" + secrets.token_hex(16)
        token_file = os.path.join(workdir, "publish.token")
        with open(token_file, "w", encoding="utf-8") as f:
            f.write(token)
        os.chmod(token_file, 0o600)

        redis = Redis(workdir)
        relay = Relay(args.relay, workdir, redis.port, token)
        relay.start()
        # Rounds take turns at which run goes first, so that neither gains
        # from what the other left warm.
        offs, ons = [], []
        for round_ in range(args.rounds):
            for publishing in ([False, True] if round_ % 2 == 0 else [True, False]):
                if publishing:
                    ons.append(live_run(args, workdir, scenario, token_file, relay, redis))
                else:
                    offs.append(live_run(args, workdir, scenario, token_file, None, None))

        print(f"live runs into {1 + len(EXTRA_LANGUAGES)} languages, other outputs off, {args.rounds} round(s) "
              f"of {args.duration_s:g} s measured per run after {args.warm_up_s:g} s of warm-up")
        for i, (off, on) in enumerate(zip(offs, ons)):
            off_share, on_share = share(off["process"], off["elapsed"]), share(on["process"], on["elapsed"])
            events = sum(on["events"].values())
            per_language = ", ".join(f"{code} {n}" for code, n in sorted(on["events"].items()))
            publisher = on["threads"].get(PUBLISHER_THREAD)
            publisher_line = (f"no thread named {PUBLISHER_THREAD!r}" if publisher is None
                              else f"{share(publisher, on['elapsed']):.3f} %")
            http = grew_by(off, on, HTTP_THREAD)
            print(f"round {i + 1}:")
            print(f"  relay off: {off_share:.2f} % of one core ({off['words'] / off['elapsed']:.1f} fragments/s "
                  f"from the service)")
            print(f"  relay on:  {on_share:.2f} % of one core ({on['words'] / on['elapsed']:.1f} fragments/s "
                  f"from the service)")
            print(f"  difference: {on_share - off_share:+.2f} % of one core")
            print(f"  publisher thread ({PUBLISHER_THREAD}): {publisher_line}, its HTTP thread ({HTTP_THREAD}) "
                  f"{http:+.3f} %")
            if publisher is not None:
                # Steadier than the whole process's difference, which carries
                # the other threads' noise from run to run.
                print(f"  publishing threads together: {share(publisher, on['elapsed']) + http:.3f} % of one core")
            print(f"  caption events the relay received: {events} ({events / on['elapsed']:.1f}/s; {per_language})")
            print(f"  devidaz-relay {share(on['relay'], on['elapsed']):.2f} %, "
                  f"redis-server {share(on['redis'], on['elapsed']):.2f} % of one core")
            # Where else the publishing shows: the threads that grew most.
            names = set(off["threads"]) | set(on["threads"])

            print("  threads that grew most, off → on (% of one core):")
            for name in sorted(names, key=lambda n: -grew_by(off, on, n))[:5]:
                print(f"    {name:<20} {share(off['threads'].get(name, 0.0), off['elapsed']):6.2f} → "
                      f"{share(on['threads'].get(name, 0.0), on['elapsed']):6.2f}")
        if args.rounds > 1:
            def mean(runs, key):
                return sum(share(r[key], r["elapsed"]) for r in runs) / len(runs)
            publisher = sum(share(r["threads"].get(PUBLISHER_THREAD, 0.0), r["elapsed"]) for r in ons) / len(ons)
            http = sum(grew_by(off, on, HTTP_THREAD) for off, on in zip(offs, ons)) / len(ons)
            events = sum(sum(r["events"].values()) / r["elapsed"] for r in ons) / len(ons)
            print(f"mean: relay off {mean(offs, 'process'):.2f} %, on {mean(ons, 'process'):.2f} %, difference "
                  f"{mean(ons, 'process') - mean(offs, 'process'):+.2f} % of one core; publisher thread "
                  f"{publisher:.3f} % and its HTTP thread {http:+.3f} % (together {publisher + http:.3f} %); "
                  f"{events:.1f} caption events/s received")
        return 0
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        if relay is not None:
            relay.close()
        if redis is not None:
            redis.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
