"""End to end: the caption screen in each layout, read off the screen. The
real binary runs against the fake Live API, which sends long numbered
sentences; the 🖥 Screen button (pressed through the accessibility tree, as
a screen reader or a switch would) opens the caption window, and pictures of
it are taken while the captions come. In each picture the lines of white
text on black are counted, and measured against the window's text width:
"2 lines, scrolling" and "2 lines, blocks" never show more than two lines,
and do show two; "As captions arrive" shows the growing caption as before.

While the scrolling layout is watched, headless Chromium shows the overlay
page twice, as OBS would: with ?lines=2&chars=42&mode=rollup it never shows
more than two lines of 42 characters, nor draws more, nor overflows the
width; without parameters it shows the growing caption as before.
"""

import argparse
import json
import os
import secrets
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (App, Failure, check, close_parts, failed, free_port, require_rig,  # noqa: E402
                        run, screenshot_pixels, wait_until)
from live_run_e2e import Peers  # noqa: E402

CAPTION_WINDOW = "^Devidaz Azod — captions$"
TEXT_WIDTH = 800  # the windowed caption screen's text width
SENTENCE = (" Line {seq} of the sermon tells of the harvest, when the people of the village went out"
            " to the fields together.")


def press_button(pid, name):
    """Presses a push button of the application's windows through the
    accessibility tree."""
    import pyatspi  # Debian's python3-pyatspi

    def find():
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is None or app.get_process_id() != pid:
                    continue
            except Exception:
                continue
            return pyatspi.findDescendant(app, lambda n: n.getRoleName() == "push button" and n.name == name)
        return None
    button = wait_until(find, 20, 0.2)
    check(button is not None, f"no button {name!r} in the accessibility tree")
    button.queryAction().doAction(0)


def window_box(window, least_width=TEXT_WIDTH):
    """The window's (x, y, width, height) once it holds the text width:
    a window found by its title may not have its geometry yet."""
    geometry = dict(line.split("=") for line in run(
        ["xdotool", "getwindowgeometry", "--shell", window]).stdout.split())
    box = (int(geometry["X"]), int(geometry["Y"]), int(geometry["WIDTH"]), int(geometry["HEIGHT"]))
    return box if box[2] >= least_width else None


def save_picture(box, path):
    x, y, w, h = box
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], timeout=20)


def text_lines(pixels, width, height):
    """The lines of bright text in a picture: (top, bottom, left, right) of
    each band of rows with bright pixels; bands closer than a few rows (an
    accent above a letter) are one line."""
    rows = []
    for y in range(height):
        row = pixels[y * width:(y + 1) * width]
        lit = [x for x, p in enumerate(row) if min(p) > 170]
        rows.append((min(lit), max(lit)) if lit else None)
    bands = []
    for y, span in enumerate(rows):
        if span is None:
            continue
        if bands and y - bands[-1][1] <= 6:
            top, _, left, right = bands[-1]
            bands[-1] = (top, y, min(left, span[0]), max(right, span[1]))
        else:
            bands.append((y, y, span[0], span[1]))
    # Specks (a stray pixel of a window edge) are no line of text.
    return [b for b in bands if b[1] - b[0] >= 8]


LAID_OUT = "?lines=2&chars=42&mode=rollup"


def watch_overlay(args, port, query, seconds):
    """Headless Chromium on the overlay page with `query`, for `seconds`."""
    return subprocess.Popen(["node", os.path.join(args.web, "overlay_lines.mjs"), str(port), query, str(seconds)],
                            cwd=args.web, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def overlay_seen(page, query):
    out, err = page.communicate(timeout=60)
    check(page.returncode == 0 and out.strip(), f"the overlay page {query!r} was not watched: {err[-1500:]}")
    seen = json.loads(out.strip().splitlines()[-1])
    print(f"overlay page {query or '(no parameters)'}: {seen}")
    check(seen["shown"] >= seen["samples"] // 3, f"the overlay page {query!r} stayed empty: {seen}")
    return seen


def watch_mode(args, workdir, mode, seconds):
    steps = [{"after_ms": 700, "transcript": SENTENCE, "turn_complete": i % 3 == 2} for i in range(40)]
    scenario = os.path.join(workdir, f"scenario-{mode}.json")
    with open(scenario, "w", encoding="utf-8") as f:
        json.dump({"connections": [{"steps": steps}]}, f)
    peers = app = None
    pages = []
    try:
        peers = Peers(args.peers, scenario, None)
        obs_port = free_port()
        settings = {
            "obs_enabled": mode == "rollup",
            "obs_port": obs_port,
            "ai_notice_shown": True,
            "server_url": "http://127.0.0.1:9",
            "target_language": "English",
            "live_api_url": peers.info["live_url"],
            "caption_screen_layout": mode,
            "caption_screen_chars": 42,
        }
        app = App(args.binary, settings=settings, extra_env={"GEMINI_API_KEY": "e2e-" + secrets.token_hex(8)})
        app.start()
        app.find_window()
        app.wait_for_input()
        app.press_start(lambda: peers.count("connected") >= 1)
        press_button(app.proc.pid, "🖥 Screen")
        ids = wait_until(lambda: run(app.search(CAPTION_WINDOW)).stdout.split(), 10, 0.1)
        check(ids, "the caption window did not open")
        box = wait_until(lambda: window_box(ids[0]), 10, 0.1)
        check(box is not None, f"the caption window never took its size: {window_box(ids[0], 0)}")
        if mode == "rollup":
            pages = [(query, watch_overlay(args, obs_port, query, seconds)) for query in (LAID_OUT, "")]
        counts, widest = [], 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            pixels = screenshot_pixels(box)
            # Until the window is painted the main window shows through (its
            # colours); the caption window is white on black, nothing else.
            if any(max(p) - min(p) > 40 for p in pixels[::7]):
                time.sleep(0.1)
                continue
            lines = text_lines(pixels, box[2], box[3])
            counts.append(len(lines))
            wide = max([0] + [right - left + 1 for _, _, left, right in lines])
            if wide > widest or len(lines) == max(counts):
                # The picture of the widest line, or of the most lines, for a reviewer.
                save_picture(box, os.path.join(args.artifacts, f"caption-screen-{mode}.png"))
            widest = max(widest, wide)
            time.sleep(0.25)
        shown = [n for n in counts if n]
        print(f"{mode}: {len(counts)} pictures, {len(shown)} with text; lines per picture "
              f"{min(shown) if shown else 0}..{max(shown) if shown else 0}; widest line {widest} px "
              f"of {TEXT_WIDTH}")
        check(len(shown) >= len(counts) // 3, f"{mode}: the caption screen stayed empty: {counts}")
        check(widest <= TEXT_WIDTH, f"{mode}: a line of {widest} px is wider than the text ({TEXT_WIDTH} px)")
        if mode != "arrive":
            check(max(shown) <= 2, f"{mode}: more than two lines on the screen: {counts}")
            check(max(shown) == 2, f"{mode}: never two lines: {counts}")
        for query, page in pages:
            seen = overlay_seen(page, query)
            if query == LAID_OUT:
                check(seen["max_lines"] <= 2 and seen["max_drawn"] <= 2,
                      f"the laid-out overlay showed more than two lines: {seen}")
                check(seen["max_chars"] <= 42, f"the laid-out overlay showed a line over 42 characters: {seen}")
                check(seen["overflow"] == 0, f"the laid-out overlay ran past the width: {seen}")
            else:
                check(seen["longest"] > 42, f"the plain overlay did not show the growing caption: {seen}")
        return counts
    finally:
        for _, page in pages:
            if page.poll() is None:
                page.kill()
                page.wait()
        close_parts(app, peers)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--peers", required=True)
    parser.add_argument("--seconds", type=float, default=10.0, help="how long each layout is watched")
    parser.add_argument("--web", required=True, help="tests/outputs/web, with playwright-core installed")
    parser.add_argument("--artifacts", default=tempfile.gettempdir(), help="where the pictures are kept")
    args = parser.parse_args()
    require_rig("xdotool", "import", "node", "chromium")
    workdir = tempfile.mkdtemp(prefix="dz-caption-screen.")
    try:
        for mode in ("rollup", "blocks", "arrive"):
            watch_mode(args, workdir, mode, args.seconds)
        print("PASS: the caption screen shows at most two lines of the text width in both layouts, and the overlay "
              "page two lines of 42 characters when asked")
        return 0
    except Failure as e:
        return failed(e, None)
    finally:
        close_parts(workdir=workdir)


if __name__ == "__main__":
    sys.exit(main())
