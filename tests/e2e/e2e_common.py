"""Shared pieces of the end-to-end scripts: run the real binary in a
temporary HOME under the test rig's X display, find and drive its window with
xdotool as a user would, read pixels off screenshots, and end it with Escape.

Outside tools (xdotool, import, pactl, espeak-ng, the accessibility bus...)
can stall for many seconds on a busy machine. Every call to one goes through
with_retries (directly or through run), which tries again until the test's
own time limit instead of failing at the first stall.

Run as a program, it runs one tool that way for shell scripts:
  e2e_common.py [--within-s S] -- TOOL ARG...

Standard library only: the scripts run with Debian's /usr/bin/python3."""

import argparse
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

WINDOW_NAME = "^Devidaz Azod$"
NOTICE_NAME = "About AI translation"
SETTINGS_NAME = ".devidaz-azod-config.json"
BLOCKLIST_NAME = ".devidaz-azod-blocklist.txt"

# Places in the 1200x400 main window (at 0,0 without a window manager) with
# the fonts scripts/bootstrap installs (their metrics set the rows' heights):
# the first row of the control bar holds the buttons, the status line is the
# third row with its dot at the left.
START_BUTTON = (218, 322)
STOP_BUTTON = (302, 322)
CLEAR_BUTTON = (386, 322)
STATUS_DOT_BOX = (6, 378, 26, 20)  # x, y, width, height
GREEN = (0x22, 0xC5, 0x5E)
AMBER = (0xF5, 0x9E, 0x0B)
RED = (0xEF, 0x44, 0x44)

# Longest the UI thread may be held up: the level meter's timer (every 80 ms)
# may fire at most this late.
UI_FREEZE_LIMIT_MS = 100

SANITIZER_REPORT = re.compile(r"AddressSanitizer|LeakSanitizer|runtime error")


class Failure(Exception):
    pass


# How long a stalled tool is retried when the test gave no time limit of its
# own (a script run by hand).
DEFAULT_RETRY_S = 120


def _test_deadline():
    """The monotonic time of the test's own time limit, or None. ctest passes
    the limit as DZ_E2E_TIME_LIMIT_S (its time-out less a margin for the
    report); the first script to read it turns it into DZ_E2E_DEADLINE, an
    absolute time that the scripts and tools it starts share."""
    at = os.environ.get("DZ_E2E_DEADLINE")
    if not at:
        limit = os.environ.get("DZ_E2E_TIME_LIMIT_S")
        if not limit:
            return None
        at = str(time.time() + float(limit))
        os.environ["DZ_E2E_DEADLINE"] = at
    return time.monotonic() + (float(at) - time.time())


TEST_DEADLINE = _test_deadline()


def deadline_in(within_s=None):
    """The monotonic time by which a retried call must have succeeded:
    within_s from now, never past the test's own limit."""
    limits = [] if TEST_DEADLINE is None else [TEST_DEADLINE]
    if within_s is not None or TEST_DEADLINE is None:
        limits.append(time.monotonic() + (DEFAULT_RETRY_S if within_s is None else within_s))
    return min(limits)


def with_retries(attempt, what, within_s=None, first_try_s=10, stalls=(subprocess.TimeoutExpired,)):
    """The one retry of the end-to-end scripts. Calls attempt(try_s) and
    returns what it returns; try_s is how long this try may take. A try that
    raises one of `stalls` is made again with twice the time, until the
    deadline: within_s from now, or by default the test's own time limit (a
    deadline, not a count of tries). Raises Failure once the deadline has
    passed without a try that finished."""
    deadline = deadline_in(within_s)
    try_s = first_try_s
    tries = 0
    last = None
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise Failure(f"{what} stalled: no try of {tries} finished before the time limit ({last!r})")
        tries += 1
        try:
            return attempt(min(try_s, left))
        except stalls as e:
            last = e
            try_s *= 2
            time.sleep(min(0.1, max(0.0, deadline - time.monotonic())))


def failed(failure, app):
    """Reports a failure with the application's last stderr lines; the
    script's exit status."""
    print(f"FAIL: {failure}")
    if app:
        print(app.stderr_tail())
    return 1


def close_parts(*parts, workdir=None):
    """Ends each part that was started (an App, the fake peers) and removes
    the script's scratch folder."""
    for part in parts:
        if part:
            part.close()
    if workdir:
        shutil.rmtree(workdir, ignore_errors=True)


def check(condition, message):
    if not condition:
        raise Failure(message)


def ms_since(start_ns):
    return (time.monotonic_ns() - start_ns) / 1e6


def wait_until(predicate, timeout_s, interval_s=0.05):
    """Calls predicate until it returns a true value or the time is up."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval_s)


def require_rig(*programs):
    check(os.environ.get("DISPLAY"), "no X display (run inside scripts/with-test-env)")
    for program in programs:
        check(shutil.which(program), f"{program} is not installed")


def press_key(window, key):
    """Focuses window and types key on the keyboard, as a user would. Keys
    sent to a window directly (XSendEvent) can be lost while the
    application is still taking in the focus change."""
    run(["xdotool", "windowfocus", "--sync", window])
    run(["xdotool", "key", key])


def keep_speaking(workdir, stop, sentence, pause_s):
    """Says sentence into the virtual microphone, with pause_s of silence
    after it, again and again until stop is set."""
    speech = os.path.join(workdir, "speech.wav")
    padded = os.path.join(workdir, "padded.wav")
    run(["espeak-ng", "-w", speech, sentence], timeout=30)
    run(["sox", speech, padded, "pad", "0", str(pause_s)], timeout=30)
    while not stop.is_set():
        run(["paplay", "-d", "mic", padded], timeout=60)


def write_time_code_wav(peers_program, path, seconds, rate=48000):
    """Writes seconds of the time-coded test signal (a chirp of 300 to 6300 Hz
    over 20 s, again and again; tools/session/time_code.h) as a 16-bit mono
    WAV file at rate Hz, for paplay -d mic. e2e_peers writes it with the same
    code its fake Live API reads it back with. Play it from the start of a
    run without a break: the fake reads the moments of the signal that the
    application's audio carries (report()["coverage"])."""
    r = run([peers_program, "--write-time-code", path, "--seconds", str(seconds), "--rate", str(rate)],
            timeout=60)
    check(r.returncode == 0, f"e2e_peers could not write the time-coded signal: {r.stderr}")
    return path


def coverage_line(coverage):
    """One line of a coverage report (e2e_peers' report()["coverage"]):
    what the application's audio carried of the time-coded signal."""
    holes = ", ".join(f"{a:.2f}-{b:.2f}" for a, b in coverage["holes"]) or "none"
    overlaps = ", ".join(f"{a:.2f}-{b:.2f}" for a, b in coverage["overlaps"]) or "none"
    return (f"signal heard {coverage['covered_s']:.2f} s of {coverage['first_s']:.2f}-{coverage['last_s']:.2f} s; "
            f"holes {coverage['hole_s']:.2f} s ({holes}); sent twice {coverage['overlap_s']:.2f} s ({overlaps}); "
            f"chunks {coverage['chunks']}, without signal {coverage['chunks_without_signal']}")


def untranslated_line(report):
    """One line of what the service answered for (e2e_peers' report()):
    the signal some connection took and no reply covered before that
    connection ended."""
    gaps = report["untranslated"]
    spans = ", ".join(f"{a:.2f}-{b:.2f}" for a, b in gaps["spans"]) or "none"
    return (f"translated {report['translated_coverage']['covered_s']:.2f} s; "
            f"untranslated {gaps['total_s']:.2f} s ({spans})")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, timeout=10, within_s=None, text=True, **kwargs):
    """Runs an outside tool and returns its CompletedProcess, whatever its
    status. A try still running after `timeout` seconds has stalled: it is
    ended and made again (see with_retries)."""
    return with_retries(
        lambda try_s: subprocess.run(args, capture_output=True, text=text, timeout=try_s, **kwargs),
        " ".join(str(a) for a in args[:2]), within_s, timeout)


class App:
    """The real binary, started in its own temporary HOME."""

    def __init__(self, binary, settings=None, settings_text=None, extra_env=None, accessible=True):
        self.home = tempfile.mkdtemp(prefix="dz-e2e-home.")
        self.settings_path = os.path.join(self.home, SETTINGS_NAME)
        if settings is not None:
            settings_text = json.dumps(settings)
        if isinstance(settings_text, str):
            settings_text = settings_text.encode("utf-8")
        if settings_text is not None:
            with open(self.settings_path, "wb") as f:
                f.write(settings_text)
        # Outside HOME, which a test may make read-only.
        self.scratch = tempfile.mkdtemp(prefix="dz-e2e-scratch.")
        self.timing_path = os.path.join(self.scratch, "ui-timing.json")
        # The UI thread's timing comes back in a file at quit; the
        # accessibility tree is on (unless not `accessible`: it costs the UI
        # thread work at every change) so that the window can be read like
        # a screen reader does.
        env = dict(os.environ, HOME=self.home, DEVIDAZ_UI_TIMING=self.timing_path)
        if accessible:
            env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env.update(extra_env or {})
        self.out = open(os.path.join(self.home, "out.log"), "w")
        self.err_path = os.path.join(self.home, "err.log")
        self.err = open(self.err_path, "w")
        self.binary = binary
        self.env = env
        self.proc = None
        self.wid = None

    def start(self, wrapper=()):
        """wrapper: a command line the binary is run under."""
        self.proc = subprocess.Popen([*wrapper, self.binary], env=self.env, stdout=self.out, stderr=self.err,
                                     stdin=subprocess.DEVNULL)
        self.started_ns = time.monotonic_ns()
        return self

    def search(self, name):
        """The xdotool search for this application's windows named `name`:
        a window another process left behind (a test that went wrong
        before) is never taken for it."""
        return ["xdotool", "search", "--all", "--pid", str(self.proc.pid), "--name", name]

    def find_window(self, timeout_s=30):
        def search():
            check(self.proc.poll() is None, f"the application ended early with {self.proc.returncode}: "
                  + self.stderr_tail())
            r = run(self.search(WINDOW_NAME))
            ids = r.stdout.split()
            return ids[0] if ids else None
        self.wid = wait_until(search, timeout_s, 0.1)
        check(self.wid, "the main window did not appear")
        return self.wid

    def dismiss_notice(self, timeout_s=10):
        """Waits for the first-run notice and closes it with Return, as a
        user would (it is window-modal: the main window takes no keys until
        then). Returns whether it was shown."""
        ids = wait_until(lambda: run(self.search(NOTICE_NAME)).stdout.split(), timeout_s, 0.1)
        if not ids:
            return False
        def shown():
            return run(self.search(NOTICE_NAME)).returncode == 0
        # A window found by name may not take keys yet: a Return it never
        # got is pressed again, as a user would.
        gone = False
        for _ in range(3):
            press_key(ids[0], "Return")
            gone = wait_until(lambda: not shown(), 2, 0.05)
            if gone:
                break
        check(gone, "the first-run notice did not close on Return")
        return True

    def window_open(self):
        return run(self.search(WINDOW_NAME)).returncode == 0

    def click(self, position):
        x, y = position
        run(["xdotool", "mousemove", "--window", self.wid, str(x), str(y), "click", "1"])

    def wait_for_input(self, timeout_s=10):
        """The gain save rewrites the settings file 600 ms after the window
        is first shown: from then on the window takes input."""
        mtime = os.stat(self.settings_path).st_mtime_ns if os.path.exists(self.settings_path) else None
        wait_until(lambda: os.path.exists(self.settings_path)
                   and os.stat(self.settings_path).st_mtime_ns != mtime, timeout_s)

    def press_start(self, started, attempts=3):
        """Clicks "▶ Start" as a user would, again when started() stays false
        (Start is disabled while a run is on, so a second click cannot start
        a second run). Returns the monotonic time of the first click."""
        run(["xdotool", "windowfocus", "--sync", self.wid])
        pressed = time.monotonic_ns()
        for _ in range(attempts):
            if started():
                break
            self.click(START_BUTTON)
            wait_until(started, 5)
        check(started(), "Start did not begin a run" + self.ended_note())
        return pressed

    def ended_note(self):
        """What the screen holds when the window did not answer: the
        application may have ended, or another window may be in the way."""
        if self.proc.poll() is not None:
            with open(os.path.join(self.home, "out.log"), encoding="utf-8", errors="replace") as f:
                out = f.read()[-2000:]
            return f" (the application had ended with status {self.proc.returncode}; its output: {out!r})"
        windows = []
        for wid in run(["xdotool", "search", "--onlyvisible", "--name", "."]).stdout.split():
            name = run(["xdotool", "getwindowname", wid]).stdout.strip()
            geometry = " ".join(run(["xdotool", "getwindowgeometry", wid]).stdout.split()[3:])
            windows.append(f"{name!r} {geometry}")
        settings = ""
        if os.path.exists(self.settings_path):
            with open(self.settings_path, encoding="utf-8", errors="replace") as f:
                settings = f.read()[:600]
        return f" (visible windows: {'; '.join(windows)}; the settings file: {settings!r})"

    def alive(self):
        return self.proc.poll() is None

    def stderr_tail(self, lines=30):
        self.err.flush()
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return "".join(f.readlines()[-lines:])

    def quit_with_escape(self):
        """Escape in the main window: the window must be gone within 1 s and
        the process must end with status 0 (the sanitizers' exit-time leak
        check may take a few seconds more). Returns (close_ms, exit_ms)."""
        run(["xdotool", "windowfocus", "--sync", self.wid])
        start = time.monotonic_ns()
        run(["xdotool", "key", "Escape"])
        gone = wait_until(lambda: not self.window_open(), 1.0, 0.02)
        close_ms = ms_since(start)
        check(gone, "the window is still open 1 s after Escape")
        try:
            status = self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("the process still runs 20 s after Escape")
        exit_ms = ms_since(start)
        check(status == 0, f"exit status {status}: " + self.stderr_tail())
        self.check_no_sanitizer_report()
        return close_ms, exit_ms

    def ui_timing(self):
        """What the application measured of its UI thread (after quit)."""
        with open(self.timing_path) as f:
            return json.load(f)

    def check_ui_responsive(self, since_ns=0, limit_ms=UI_FREEZE_LIMIT_MS):
        """The UI timer was never late by more than limit_ms after
        since_ns (monotonic): the UI thread did not freeze. Returns the
        lateness figures of the whole run."""
        timing = self.ui_timing()
        lateness = timing["tick_lateness_ms"]
        check(lateness["count"] > 0, "no tick of the UI timer was timed")
        frozen = [(t, ms) for t, ms in timing["slow_ticks"] if t >= since_ns and ms > limit_ms]
        check(not frozen, "the UI thread froze: the UI timer was late by "
              + ", ".join(f"{ms:.0f} ms ({(t - since_ns) / 1e9:.1f} s in)" for t, ms in frozen)
              + "\n" + stall_report(self.binary, timing.get("stall_samples", [])))
        return lateness

    def check_no_sanitizer_report(self):
        self.err.flush()
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        check(not SANITIZER_REPORT.search(text), "sanitizer report:\n" + text[-4000:])

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.scratch, ignore_errors=True)


def symbolize(binary, frames):
    """Function names for the frames of `binary` ("path(+0xoffset) [addr]",
    as the application samples them); other frames as they are."""
    binary = os.path.realpath(binary)

    def offset(frame):
        module, _, rest = frame.partition("(+")
        return rest.split(")", 1)[0] if rest and os.path.realpath(module) == binary else None

    offsets = sorted({o for o in map(offset, frames) if o})
    names = {}
    if offsets:
        r = subprocess.run(["addr2line", "-f", "-C", "-e", binary, *offsets], capture_output=True, text=True)
        lines = r.stdout.splitlines()
        names = {o: lines[2 * i] for i, o in enumerate(offsets) if 2 * i < len(lines)}
    return [names.get(offset(f), f) if offset(f) else f for f in frames]


def stall_report(binary, samples, top=12, depth=6):
    """What held the UI thread up: the application's samples of its stack
    while the UI timer was overdue, grouped by their innermost frames of the
    application itself and the library calls inside them."""
    if not samples:
        return "no sample of the UI thread was taken while it was late"
    names = symbolize(binary, [f for sample in samples for f in sample])
    groups = {}
    at = 0
    for sample in samples:
        frames = names[at:at + len(sample)]
        at += len(sample)
        own = [i for i, frame in enumerate(frames) if not frame.startswith("/") and "(+0x" not in frame]
        first = own[0] if own else len(frames)
        # The library calls inside the innermost own frame: in poll() the
        # thread was idle (not scheduled, or nothing woke it).
        key = tuple(frames[1:min(first, 4)] + [frames[i] for i in own[:depth]])
        groups[key] = groups.get(key, 0) + 1
    lines = [f"{len(samples)} samples of the UI thread while it was late, by their innermost own frames:"]
    for key, count in sorted(groups.items(), key=lambda item: -item[1])[:top]:
        lines.append(f"  {count} x")
        lines.extend(f"      {frame[:150]}" for frame in key)
    return "\n".join(lines)


def screenshot_pixels(box):
    """The root window's pixels in box (x, y, w, h) as a list of RGB tuples."""
    x, y, w, h = box
    data = run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "ppm:-"],
               text=False).stdout
    # Binary PPM: "P6 <w> <h> <max>" then w*h*3 bytes.
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    check(fields[0] == b"P6", "screenshot is not a binary PPM")
    pixels = data[pos:]
    return [tuple(pixels[i:i + 3]) for i in range(0, len(pixels) - 2, 3)]


def near(pixel, colour, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def status_colour():
    """The colour of the status dot: "green", "amber", "red" or None."""
    pixels = screenshot_pixels(STATUS_DOT_BOX)
    for name, colour in (("green", GREEN), ("amber", AMBER), ("red", RED)):
        if sum(1 for p in pixels if near(p, colour)) >= 12:
            return name
    return None


def save_screenshot(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run(["import", "-window", "root", "-crop", "1200x400+0+0", "+repage", path], timeout=20)


def latency_line(label, values_ms, percentile):
    """"label: n=… p50 … ms p<percentile> … ms max … ms" of a list of latencies."""
    if not values_ms:
        return f"{label}: none measured"
    ordered = sorted(values_ms)
    high = ordered[min(len(ordered) - 1, int(percentile / 100 * len(ordered)))]
    return (f"{label}: n={len(ordered)} p50 {statistics.median(ordered):.1f} ms "
            f"p{percentile} {high:.1f} ms max {ordered[-1]:.1f} ms")


def lateness_line(lateness):
    return (f"UI timer lateness p50 {lateness['p50']:.1f} ms, p99 {lateness['p99']:.1f} ms, "
            f"max {lateness['max']:.1f} ms over {lateness['count']} ticks")


class StatusWatcher:
    """Reads the main window's status line through the accessibility tree, as
    a screen reader does, every 100 ms on its own thread, and keeps each new
    text with the monotonic time it was first seen. Start it before the
    application, so that the accessibility bus is up when the application
    looks for it."""

    def __init__(self):
        import pyatspi  # Debian's python3-pyatspi; only the e2e scripts need it
        self._pyatspi = pyatspi
        # Starts the accessibility bus; a busy bus answers late or with an error.
        with_retries(lambda _: pyatspi.Registry.getDesktop(0), "the accessibility bus", stalls=(Exception,))
        self.seen = []  # (t_ns, text)
        self.last_read_ns = 0  # when the tree last answered
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = None
        self._label = None

    def watch(self, pid):
        self._thread = threading.Thread(target=self._run, args=(pid,), daemon=True)
        self._thread.start()

    def _find_label(self, pid):
        desktop = self._pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is None or app.get_process_id() != pid:
                    continue
            except Exception:
                continue
            found = self._pyatspi.findDescendant(
                app, lambda n: n.getRoleName() == "label" and n.description == "Status")
            if found is not None:
                return found
        return None

    def _run(self, pid):
        last = None
        while not self._stop.is_set():
            # A read that fails or stalls (the bus is busy) is simply made
            # again at the next turn; wait_saw allows for the stall.
            try:
                if self._label is None:
                    self._label = self._find_label(pid)
                text = self._label.name if self._label is not None else None
                self.last_read_ns = time.monotonic_ns()
            except Exception:
                self._label = None
                text = None
            if text is not None and text != last:
                last = text
                with self._lock:
                    self.seen.append((time.monotonic_ns(), text))
            self._stop.wait(0.1)

    def texts(self):
        with self._lock:
            return [text for _, text in self.seen]

    def saw(self, fragment):
        return any(fragment in text for text in self.texts())

    def wait_saw(self, fragment, timeout_s):
        """Waits until a status text with fragment has been seen. timeout_s
        counts only while the accessibility tree answers: the wait ends
        without it once timeout_s has passed and the tree has been read
        since; while reads stall it goes on, up to the test's own limit."""
        start_ns = time.monotonic_ns()
        end_ns = start_ns + int(timeout_s * 1e9)
        deadline = deadline_in()
        while not self.saw(fragment):
            if time.monotonic() >= deadline:
                return False
            if time.monotonic_ns() >= end_ns and self.last_read_ns >= end_ns:
                return self.saw(fragment)
            time.sleep(0.05)
        return True

    def stop(self):
        self._stop.set()
        if self._thread is not None:
            self._thread.join(5)


def main():
    """Runs one outside tool with the scripts' retry, for the shell scripts:
    prints its output and exits with its status (1 when it never finished)."""
    parser = argparse.ArgumentParser(description=main.__doc__)
    parser.add_argument("--within-s", type=float, default=None,
                        help="retry until this many seconds from now (default: the test's own limit)")
    parser.add_argument("--first-try-s", type=float, default=10)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    try:
        done = run(command, timeout=args.first_try_s, within_s=args.within_s)
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
