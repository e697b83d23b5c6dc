"""The probe's state file as the Python halves of the Xvfb runs read it: read whole (the probe
rewrites it through a rename, so a read may meet none for a moment), waited on until a condition
holds with a deadline, and request files written whole for the probe to take."""
import json
import os
import time


class Failure(Exception):
    pass


def read(path):
    for _ in range(200):
        try:
            with open(path) as f:
                return json.load(f)
        except (OSError, ValueError):
            time.sleep(0.01)
    raise Failure(f"no readable {os.path.basename(path)}")


def wait(path, what, pred, seconds, shown=600, on_fail=None):
    """The first state for which `pred` holds within `seconds`; a missing key counts as not yet.
    `on_fail` runs before the failure is raised (a screenshot)."""
    end = time.monotonic() + seconds
    last = None
    while time.monotonic() < end:
        s = last = read(path)
        try:
            if pred(s):
                return s
        except (KeyError, TypeError, IndexError):
            pass
        time.sleep(0.02)
    if on_fail:
        on_fail()
    raise Failure(f"{what}: not seen; last state: {json.dumps(last)[:shown]}")


def request(work, name, line=""):
    # Written whole before the probe can see it.
    with open(os.path.join(work, name + ".tmp"), "w") as f:
        f.write(line + "\n")
    os.replace(os.path.join(work, name + ".tmp"), os.path.join(work, name))


def layout(work, tag, seconds):
    """The items of the frame after a "layout" request with `tag` (the probe's WORK/layout.json)."""
    path = os.path.join(work, "layout.json")
    if os.path.exists(path):
        os.remove(path)
    request(work, "layout", tag)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            j = read(path)
            if j.get("tag") == tag:
                return j
        time.sleep(0.02)
    raise Failure(f"no layout for {tag}")
