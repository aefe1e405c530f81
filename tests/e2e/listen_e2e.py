"""End to end: phones hear the translated voice of the language they chose.

The real binary translates into English (primary) and Spanish against the
fake Live API, which speaks every language in its own tone (English 440 Hz,
Spanish 880 Hz) once a second. "Speak" is off, so this computer's speaker
stays silent. Headless Chromium, with its sound on the rig's "speaker" sink,
opens the audience page for Spanish and taps Listen; the sink's monitor is
recorded and must carry the Spanish tone and never the English one. Then the
same for English. Prints how long each phone took to start playing.

With --go-away-every-s N the service speaks without a pause and announces the
end of every connection every N s (each language hands over to a new one);
the script then also prints the longest stretch without the tone in each
phone's recording, e.g. --seconds 600 --go-away-every-s 60 for ten minutes."""

import argparse
import array
import json
import math
import os
import secrets
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import App, Failure, check, close_parts, failed, free_port, require_rig  # noqa: E402
from live_run_e2e import Peers  # noqa: E402

TONES = {"en": 440.0, "es": 880.0}
RATE = 24000
WINDOW = RATE // 10  # 100 ms


def tone_power(samples, hz):
    """Goertzel: the power of `hz` in `samples`."""
    k = 2 * math.cos(2 * math.pi * hz / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2


def tone_windows(raw_path):
    """For each 100 ms window of the recording: which tone is in it, if any."""
    samples = array.array("h")
    with open(raw_path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) // 2 * 2])
    found = []
    for i in range(0, len(samples) - WINDOW + 1, WINDOW):
        chunk = samples[i:i + WINDOW]
        powers = {code: tone_power(chunk, hz) for code, hz in TONES.items()}
        # A tone of amplitude a over the window: power about (a * WINDOW / 2) ** 2.
        loud = {code for code, p in powers.items() if p > (500 * WINDOW / 2) ** 2}
        found.append(loud)
    return found


def gaps_ms(windows, code):
    """The stretches without `code`'s tone between its first and last window, in ms."""
    heard = [i for i, w in enumerate(windows) if code in w]
    return [(b - a - 1) * 100 for a, b in zip(heard, heard[1:]) if b - a > 1]


def listen(args, obs_port, code, workdir):
    """A phone listens to `code`; returns (ms to start playing, windows with each
    tone, the gaps in its own tone in ms)."""
    raw = os.path.join(workdir, f"heard-{code}.raw")
    recorder = subprocess.Popen(["parec", "-d", "speaker.monitor", "--format=s16le", f"--rate={RATE}",
                                 "--channels=1", "--raw", raw], stderr=subprocess.DEVNULL)
    try:
        phone = subprocess.run(["node", os.path.join(args.web, "listen_phone.mjs"),
                                f"http://127.0.0.1:{obs_port}/live?lang={code}", str(args.seconds)],
                               cwd=args.web, capture_output=True, text=True, timeout=args.seconds + 60)
    finally:
        recorder.terminate()
        recorder.wait()
    started = [line for line in phone.stdout.splitlines() if line.startswith("PLAYING ")]
    check(phone.returncode == 0 and started, f"the {code} phone did not play: {phone.stderr[-1500:]}")
    windows = tone_windows(raw)
    counts = {tone: sum(1 for w in windows if tone in w) for tone in TONES}
    return int(started[0].split()[1]), counts, gaps_ms(windows, code)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--web", required=True, help="tests/outputs/web, with playwright-core installed")
    parser.add_argument("--seconds", type=int, default=8, help="how long each phone listens once playing")
    parser.add_argument("--go-away-every-s", type=int, default=0,
                        help="speak without a pause and hand over to a new connection this often")
    args = parser.parse_args()
    args.web = os.path.abspath(args.web)
    require_rig("xdotool", "parec", "node", "chromium")

    workdir = tempfile.mkdtemp(prefix="dz-listen.")
    peers = app = None
    try:
        # Every connection speaks half a second in its language's tone every
        # second; or, with hand-overs, a whole second every second until the
        # service tells it to go. It is silent from then on, and its successor
        # first speaks a second after its setup: that silence is the fake's own.
        if args.go_away_every_s:
            steps = [{"after_ms": 1000, "transcript": f" Verse {n}.", "speech_ms": 1000, "turn_complete": True}
                     for n in range(args.go_away_every_s - 1)]
            steps.append({"after_ms": 1000, "go_away": "5s"})
        else:
            steps = [{"after_ms": 1000, "transcript": f" Verse {n}.", "speech_ms": 500, "turn_complete": True}
                     for n in range(600)]
        scenario = os.path.join(workdir, "scenario.json")
        with open(scenario, "w", encoding="utf-8") as f:
            json.dump({"connections": [{"steps": steps, "tone_hz": TONES}]}, f)
        peers = Peers(args.peers, scenario, None)
        obs_port = free_port()
        settings = {
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "extra_target_languages": ["Spanish"],
            "live_api_url": peers.info["live_url"],
            "obs_enabled": True, "obs_port": str(obs_port),
            "pp_enabled": False,
            "audio_out_enabled": False,
        }
        app = App(args.binary, settings=settings, extra_env={"GEMINI_API_KEY": "e2e-" + secrets.token_hex(8)})
        app.start()
        app.find_window()
        app.wait_for_input()
        app.press_start(lambda: peers.count("connected") >= 2)

        for code, other in (("es", "en"), ("en", "es")):
            start_ms, counts, gaps = listen(args, obs_port, code, workdir)
            print(f"{code} phone: playing {start_ms} ms after the tap; 100 ms windows with the {code} tone: "
                  f"{counts[code]}, with the {other} tone: {counts[other]}"
                  + (f"; stretches without it over 200 ms: {len([g for g in gaps if g > 200])}, longest "
                     f"{max(gaps, default=0)} ms" if args.go_away_every_s else ""))
            check(counts[code] >= args.seconds * 2, f"the {code} phone did not hear its tone: {counts}")
            check(counts[other] == 0, f"the {code} phone heard the {other} tone: {counts}")
        app.check_no_sanitizer_report()
        print("PASS: each phone heard its own language's voice and never the other's")
        return 0
    except Failure as e:
        return failed(e, app)
    finally:
        close_parts(app, peers, workdir=workdir)


if __name__ == "__main__":
    sys.exit(main())
