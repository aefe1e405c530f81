"""Faults met at start-up, each against the real binary in its own HOME: a
settings file that is not JSON, not an object, has a wrong type for every
key, or cannot be written; a blocklist that is not UTF-8; and an overlay port
that another program holds. In each case the
application starts, keeps its window up, loses nothing from the settings file
that it should keep, and ends with status 0 on Escape."""

import argparse
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import BLOCKLIST_NAME, App, Failure, check, lateness_line, free_port, require_rig, run, status_colour, wait_until  # noqa: E402

# The gain slider's save runs 600 ms after the window is first shown; past
# this the file has been written if it is going to be.
AFTER_GAIN_SAVE_S = 2.0

# Every key of the settings file with a value of the wrong JSON type. The
# first-run notice stays off so that Escape reaches the main window.
WRONG_TYPES = {
    "ai_notice_shown": True,
    "target_language": 42,
    "source_language": ["Auto-detect"],
    "audio_in_name": {"name": "mic"},
    "audio_in_device": "first",
    "audio_out_enabled": "loud",
    "audio_out_device": "speaker",
    "mic_gain": "high",
    "noise_gate": "sometimes",
    "gate_threshold": [0.1],
    "profanity_filter": {"on": True},
    "rules": 7,
    "pp_enabled": [],
    "pp_host": 127,
    "pp_port": [1025],
    "pp_max_chars": "eighty",
    "pp_target": False,
    "obs_enabled": 0,
    "obs_port": {"port": 8899},
    "cloud_overlay_enabled": "",
    "vad_silence_ms": "long",
    "server_url": 9,
}


def read_settings(app):
    with open(app.settings_path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def run_case(binary, name, settings_text=None, settings=None, expect=None, notice=False, prepare=None,
             wrapper=()):
    """notice: the file cannot be used, so every key falls back and the
    first-run notice comes up; it is closed before the checks. prepare(app)
    runs before the start, wrapper is a command line the binary runs under."""
    app = App(binary, settings=settings, settings_text=settings_text)
    try:
        if prepare:
            prepare(app)
        app.start(wrapper)
        app.find_window()
        time.sleep(AFTER_GAIN_SAVE_S)
        settled = time.monotonic_ns()  # start-up is over
        check(app.alive(), "the application ended by itself")
        if notice:
            check(app.dismiss_notice(), "no first-run notice: the broken file was not ignored")
        time.sleep(0.3)  # closing the notice saves a key (or leaves a damaged file alone)
        if expect:
            expect(app)
        close_ms, exit_ms = app.quit_with_escape()
        lateness = app.check_ui_responsive(settled)
        print(f"{name}: ok ({'first-run notice closed, ' if notice else ''}window gone {close_ms:.0f} ms, "
              f"exit {exit_ms:.0f} ms after Escape; {lateness_line(lateness)})")
    except Failure as e:
        raise Failure(f"{name}: {e}")
    finally:
        app.close()


def unchanged(original):
    original = original.decode("utf-8", "replace") if isinstance(original, bytes) else original

    def expect(app):
        now = read_settings(app)
        check(now == original, f"the file changed: {now!r}")
    return expect


def keeps_every_key(app):
    now = json.loads(read_settings(app))
    lost = [k for k in WRONG_TYPES if k not in now]
    check(not lost, f"keys lost: {lost}")
    changed = [k for k in WRONG_TYPES if k != "mic_gain" and now[k] != WRONG_TYPES[k]]
    check(not changed, f"keys changed: {changed}")


def read_only_home(app):
    """A command line that runs the binary with its HOME read-only, or None
    when this machine cannot make it so. Root writes through file modes, so
    as root HOME is bound read-only in a private mount namespace."""
    if os.geteuid() != 0:
        os.chmod(app.settings_path, 0o400)
        os.chmod(app.home, 0o500)
        return ()
    script = 'mount --bind "$HOME" "$HOME" && mount -o remount,bind,ro "$HOME" && exec "$0"'
    probe = run(["unshare", "-m", "sh", "-c", script, "true"], env=app.env)
    return ("unshare", "-m", "sh", "-c", script) if probe.returncode == 0 else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args = parser.parse_args()
    require_rig("xdotool", "import")
    try:
        not_json = '{"mic_gain": 2.0, "obs_enabled": true, "ai_notice_shown": true'
        run_case(args.binary, "settings not JSON", settings_text=not_json, expect=unchanged(not_json), notice=True)
        run_case(args.binary, "settings not an object", settings_text='["ai_notice_shown", true]', notice=True)
        run_case(args.binary, "settings not UTF-8",
                 settings_text=b'{"ai_notice_shown": true, "pp_host": "\xff\xfe"}', notice=True)
        run_case(args.binary, "settings with wrong types", settings=WRONG_TYPES, expect=keeps_every_key)

        # Another program holds the overlay's port on every interface.
        port = free_port()
        with socket.socket() as holder:
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 0)
            holder.bind(("0.0.0.0", port))
            holder.listen(1)

            def amber(app):
                check(wait_until(lambda: status_colour() == "amber", 5, 0.1),
                      f"status dot not amber (it is {status_colour()})")
            run_case(args.binary, "overlay port taken",
                     settings={"ai_notice_shown": True, "obs_enabled": True, "obs_port": str(port),
                               "server_url": "http://127.0.0.1:9"},
                     expect=amber)
        # The settings file cannot be written: every save fails quietly and
        # the file stays as it was.
        read_only = {"ai_notice_shown": True, "mic_gain": 2.0, "target_language": "German",
                     "server_url": "http://127.0.0.1:9"}
        probe = App(args.binary, settings=read_only)
        wrapper = read_only_home(probe)
        probe.close()
        if wrapper is None:
            print("settings read-only: skipped (no way to make a folder read-only here)")
        else:
            text = json.dumps(read_only)
            before = {}

            def prepare(app):
                read_only_home(app)
                before["stat"] = os.stat(app.settings_path)

            def untouched(app):
                unchanged(text)(app)
                now = os.stat(app.settings_path)
                check((now.st_ino, now.st_mtime_ns) == (before["stat"].st_ino, before["stat"].st_mtime_ns),
                      "the settings file was replaced")
            run_case(args.binary, "settings read-only", settings_text=text, expect=untouched,
                     prepare=prepare, wrapper=wrapper)

        # A blocklist that is not UTF-8 adds nothing and breaks nothing.
        def bad_blocklist(app):
            with open(os.path.join(app.home, BLOCKLIST_NAME), "wb") as f:
                f.write(b"\xff\xfe bad \xc3\x28\n")
        run_case(args.binary, "blocklist not UTF-8",
                 settings={"ai_notice_shown": True, "profanity_filter": True, "server_url": "http://127.0.0.1:9"},
                 prepare=bad_blocklist, expect=lambda app: check(status_colour() != "red", "status is red"))
        print("PASS")
        return 0
    except Failure as e:
        print(f"FAIL: {e}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
