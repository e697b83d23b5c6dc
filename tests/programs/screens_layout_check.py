#!/usr/bin/env python3
"""Drives the screens' layout run at the window's current size: for each theme, interface
language and screen, shows the screen, has the probe write every item of one frame, and checks
that no two controls of one panel lie over each other and that no item is cut off by its panel
(or the window) where the panel has no scroll bar that way; takes a screenshot of each.

    screens_layout_check.py STATE WORK WINDOW SHOTS SIZE
"""
import json
import os
import re
import subprocess
import sys
import time

from probe_state import Failure
import probe_state

state_path, work, window, shots, size = sys.argv[1:6]
step = float(os.environ.get("OVISTO_XVFB_STEP_SECONDS", "120")) * float(os.environ.get("OVISTO_TIME_SCALE", "1"))
ROUTES = ["home", "text_translate", "transliterate", "editor", "viewer", "tools", "convert", "ocr", "papers",
          "ask", "ai", "settings", "languages", "models", "profile"]
# Screens with something in them: a PDF in the viewer and in recognition, a DOCX and a workbook
# in the office editor, a translation that failed (no service answers) with its message in the
# output pane, a recognition run that failed offline with its message, the document's
# translation panel and the find bar's replace row in the editor, and the sign-in dialog.
SCENES = ["viewer_book", "ocr_book", "editor_docx", "editor_xlsx", "text_failed", "ocr_failed",
          "editor_translate", "editor_find", "login"]
LANGUAGES = ["uz", "kaa", "ru", "en"]
# A developer's run of some screens only: their keys, space between.
if os.environ.get("OVISTO_LAYOUT_SCREENS"):
    ROUTES = [r for r in ROUTES if r in os.environ["OVISTO_LAYOUT_SCREENS"].split()]
    SCENES = [r for r in SCENES if r in os.environ["OVISTO_LAYOUT_SCREENS"].split()]
# How far an item may reach past its panel's edge: rounding of the toolkit's layout.
SLACK = 1.0


def read(path=state_path):
    return probe_state.read(path)


def wait(what, pred, seconds=None):
    return probe_state.wait(state_path, f"{size}: {what}", pred, seconds or step, 800)


def frames(n=1):
    want = read()["frame"] + n
    wait(f"{n} frames", lambda s: s["frame"] >= want, 30)


def request(name, line=""):
    probe_state.request(work, name, line)


def layout(tag):
    try:
        return probe_state.layout(work, tag, step)
    except Failure as e:
        raise Failure(f"{size}: {e}") from None


def origin():
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], check=True,
                         capture_output=True, text=True).stdout
    geo = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(geo["X"]), int(geo["Y"])


def rest_pointer():
    # Over the header's title, where nothing shows a tooltip or a hover.
    ox, oy = origin()
    subprocess.run(["xdotool", "mousemove", str(ox + 140), str(oy + 20)], check=True)


def overlap(a, b):
    return min(a[2], b[2]) - max(a[0], b[0]), min(a[3], b[3]) - max(a[1], b[1])


def inside(inner, outer):
    return (inner[0] >= outer[0] - SLACK and inner[1] >= outer[1] - SLACK and inner[2] <= outer[2] + SLACK
            and inner[3] <= outer[3] + SLACK)


def short(name):
    # Child windows are named by their parents' path and their id: the last two parts without
    # the ids say enough (an editor's panels take a new id with each document).
    return "/".join(re.sub(r"_[0-9A-F]{8}$", "", part) for part in name.split("/")[-2:])


def faults(j):
    """What is wrong with one frame's layout, one line each."""
    out = []
    windows = j["windows"]
    shown = {}
    for it in j["items"]:
        w = windows[it["w"]]
        c, r = w["clip"], it["r"]
        in_x = r[2] > c[0] and r[0] < c[2]
        in_y = r[3] > c[1] and r[1] < c[3]
        rect = "(%d, %d, %d, %d)" % tuple(r)
        what = "control" if it["input"] else "item"
        where = f"{short(it['w'])}: {what} {rect}"
        # Cut off sideways in a panel with no horizontal scroll bar, where its row is in view or
        # comes into view as the panel scrolls. A text field wraps its own lines; the spacer
        # that sets its height is as wide as the field.
        if (in_y or w["scroll_y"]) and not w["scroll_x"] and not (w["text_field"] and not it["input"]):
            if r[2] > c[2] + SLACK:
                out.append(f"{where} runs {r[2] - c[2]:.0f} px past the panel's right edge {c[2]:.0f}")
            elif r[0] < c[0] - SLACK:
                out.append(f"{where} starts {c[0] - r[0]:.0f} px before the panel's left edge {c[0]:.0f}")
        # Cut off at the top or the bottom of a panel that does not scroll.
        if in_x and not w["scroll_y"]:
            if r[3] > c[3] + SLACK:
                out.append(f"{where} runs {r[3] - c[3]:.0f} px past the panel's bottom edge {c[3]:.0f}")
            elif r[1] < c[1] - SLACK:
                out.append(f"{where} starts {c[1] - r[1]:.0f} px above the panel's top edge {c[1]:.0f}")
        if it["input"] and (in_x or w["scroll_x"]) and (in_y or w["scroll_y"]):
            shown.setdefault(it["w"], []).append(r)
    # Two controls of one panel over each other, in view or as the panel scrolls; one wholly
    # inside another is a control laid over its own background (a card's click area and a
    # button on it).
    for name, rects in shown.items():
        for i, a in enumerate(rects):
            for b in rects[i + 1:]:
                ow, oh = overlap(a, b)
                if ow > SLACK and oh > SLACK and not inside(a, b) and not inside(b, a):
                    out.append(f"{short(name)}: controls ({a[0]:.0f}, {a[1]:.0f}, {a[2]:.0f}, {a[3]:.0f}) and "
                               f"({b[0]:.0f}, {b[1]:.0f}, {b[2]:.0f}, {b[3]:.0f}) overlap")
    return out


def main():
    found = {}
    count = 0
    for theme in ("dark", "light"):
        request(theme)
        wait(f"the {theme} theme", lambda s: s["dark_mode"] == (theme == "dark"))
        for lang in LANGUAGES:
            request("lang", lang)
            wait(f"the {lang} interface", lambda s: s["lang"] == lang)
            for route in ROUTES + SCENES:
                if route in SCENES:
                    request("scene", route)
                    wait(f"the {route} scene", lambda s: s["scene"] == route and s["scene_ready"]
                         and not s["popup_open"], step * 2)
                else:
                    request("route", route)
                    wait(f"the {route} screen", lambda s: s["route"] == route and not s["popup_open"])
                rest_pointer()
                # The second frame settles what the first measured.
                frames(3)
                tag = f"{size}-{theme}-{lang}-{route}"
                j = layout(tag)
                if (route not in SCENES and j["route"] != route) or not j["items"]:
                    raise Failure(f"{tag}: the layout shows {j['route']} with {len(j['items'])} items")
                subprocess.run(["import", "-window", window, os.path.join(shots, f"{tag}.png")], check=False)
                count += 1
                seen = faults(j)
                if seen:
                    # What one frame measured and the next one settles (a scroll bar comes the
                    # frame after the content outgrew its panel) is no fault: it must stay.
                    frames(4)
                    again = set(faults(layout(tag + "-again")))
                    seen = [f for f in seen if f in again]
                for f in seen:
                    found.setdefault(f"{route}: {f}", []).append(f"{theme}-{lang}")
    for fault, where in sorted(found.items()):
        print(f"{size}: {fault} [{', '.join(where)}]", file=sys.stderr)
    if found:
        raise Failure(f"{size}: {len(found)} faults over {count} screens")
    print(f"{size}: {count} screens, no control over another or cut off", flush=True)


try:
    main()
except Failure as e:
    print(e, file=sys.stderr)
    sys.exit(1)
