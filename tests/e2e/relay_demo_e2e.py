"""`make relay-demo`'s script (scripts/relay-demo) as a newcomer uses it: it
prints the viewer address, the page answers there, a caption posted with the
token from the file it names reaches the relay, and Ctrl-C (SIGINT to its
process group, as a terminal sends it) stops the relay and Redis and removes
the temporary folder."""

import argparse
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import Failure, check, wait_until  # noqa: E402


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--relay", required=True)
    args = parser.parse_args()
    demo = subprocess.Popen([args.script, args.relay], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, start_new_session=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(iter(demo.stdout.readline, "")), daemon=True)
    reader.start()
    try:
        wait_until(lambda: demo.poll() is not None or any("Ctrl-C stops" in line for line in lines), 30)
        out = "".join(lines)
        check("Ctrl-C stops" in out, f"the demo did not start: {out}")
        viewer = re.search(r"Viewers: +(http://127\.0\.0\.1:(\d+)/e/demo)\n", out)
        token_file = re.search(r"with the token in (\S+)\n", out)
        redis_port = int(re.search(r"Redis on port (\d+)", out).group(1))
        check(viewer and token_file, f"no viewer address or token file in: {out}")
        url, port = viewer.group(1), int(viewer.group(2))
        with open(token_file.group(1), encoding="utf-8") as f:
            token = f.read().strip()
        check(token not in out, "the demo printed its token")
        page = urllib.request.urlopen(url, timeout=10)
        check(page.status == 200 and b"Delay captions by" in page.read(), "the viewer page is not served")
        post = urllib.request.Request(url + "/publish", data=b'{"text":"Hello"}', method="POST",
                                      headers={"Authorization": "Bearer " + token})
        check(json.load(urllib.request.urlopen(post, timeout=10))["stored"] == 1, "the caption was not stored")
        caption = json.load(urllib.request.urlopen(url + "/caption?lang=en", timeout=10))
        check(caption["text"] == "Hello", f"the relay holds {caption}")

        os.killpg(demo.pid, signal.SIGINT)
        try:
            demo.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure("the demo still runs 20 s after Ctrl-C")
        reader.join(5)
        out = "".join(lines)
        check("relay-demo: stopped" in out, f"the demo did not say it stopped: {out[-500:]}")
        check(not os.path.exists(os.path.dirname(token_file.group(1))), "the temporary folder is left")
        check(not answers(port) and not answers(redis_port), "the relay or Redis still answers")
        print("PASS: the relay demo serves the viewer page, takes a caption and stops on Ctrl-C")
        return 0
    except Failure as e:
        print(f"FAIL: {e}")
        return 1
    finally:
        if demo.poll() is None:
            os.killpg(demo.pid, signal.SIGKILL)
            demo.wait()


if __name__ == "__main__":
    sys.exit(main())
