#!/usr/bin/env python3
"""One program start of the first-use words run, in one language at one size: shows each scene,
reads the words its frame drew (the probe's drawn.tsv) and checks that no English word follows a
localised word on one line of text, and in the sign-in dialog that the primary button and the
error line (and the other ways in) lie inside the dialog's visible part with their words drawn.

    first_use_words_check.py STATE WORK I18N_DIR LANG SIZE ARTIFACTS
"""
import json
import os
import re
import subprocess
import sys
import time
import tomllib

from probe_state import Failure
import probe_state

state_path, work, i18n_dir, lang, size, artifacts = sys.argv[1:7]
step = float(os.environ.get("OVISTO_XVFB_STEP_SECONDS", "120")) * float(os.environ.get("OVISTO_TIME_SCALE", "1"))
drawn_path = os.path.join(work, "drawn.tsv")
# (kind, key): a scene of the probe (ready when it says so) or a screen of the rail.
# The sign-in comes last, with the probe's own frames stopped: what the dialog shows once the
# failure arrived is what it settles on by itself, as a user who does not touch it sees it.
SCENES = [("scene", "text_failed"), ("scene", "text_503"), ("scene", "ocr_failed"), ("scene", "ask_no_key"),
          ("scene", "ask_html"), ("scene", "editor_translate"), ("route", "settings"), ("route", "models"),
          ("route", "home"), ("scene", "login_failed")]
# Words of the texts other libraries and services give, which must never reach the screen
# inside a localised message.
RAW = set("""error failed failure unexpected response stream ended without result unauthenticated
configuration checksum mismatch transfer closed outstanding remaining entry declares bytes permission
denied provider couldn resolve host timed timeout refused connection internet network server service
reply invalid missing required""".split())
WORD = re.compile(r"[^\W\d_]+(?:['’ʻʼ`][^\W\d_]+)*")


def words_of(text):
    return [w.lower() for w in WORD.findall(re.sub(r"\{[^}]*\}", " ", text))]


def catalogue_words(code):
    with open(os.path.join(i18n_dir, code + ".toml"), "rb") as f:
        data = tomllib.load(f)
    out = set()

    def walk(v):
        if isinstance(v, dict):
            for x in v.values():
                walk(x)
        elif isinstance(v, list):
            for x in v:
                walk(x)
        elif isinstance(v, str):
            out.update(words_of(v))
    walk(data)
    return out


def catalogue_texts(code):
    with open(os.path.join(i18n_dir, code + ".toml"), "rb") as f:
        data = tomllib.load(f)
    out = {}

    def walk(prefix, v):
        if isinstance(v, dict):
            for k, x in v.items():
                walk(prefix + "." + k if prefix else k, x)
        elif isinstance(v, str):
            out[prefix] = v
    walk("", data)
    return out


CATALOGUES = {code: catalogue_words(code) for code in ("uz", "kaa", "ru", "en")}
# Whole English texts a localised screen must not show: an English catalogue text of two words
# or more that this language translates and uses nowhere itself (a language's English name).
TEXTS_EN, TEXTS_HERE = catalogue_texts("en"), catalogue_texts(lang)
WHOLE_ENGLISH = {" ".join(v.split()) for k, v in TEXTS_EN.items()
                 if len(v.split()) >= 2 and "{" not in v and TEXTS_HERE.get(k) != v} - {
                     " ".join(v.split()) for v in TEXTS_HERE.values()} if lang != "en" else set()
OTHERS = set().union(*(CATALOGUES[c] for c in ("uz", "kaa", "ru")))
# English: the English catalogue's own words (in no other catalogue) and the raw texts' words,
# less what this language's catalogue uses itself (a product or format name).
ENGLISH = {w for w in (CATALOGUES["en"] - OTHERS) | RAW if len(w) >= 3} - CATALOGUES[lang]
LOCAL = {w for w in CATALOGUES[lang] - CATALOGUES["en"] if len(w) >= 3}


def read(path=state_path):
    return probe_state.read(path)


def wait(what, pred, seconds=None):
    return probe_state.wait(state_path, what, pred, seconds or step)


def request(name, line):
    probe_state.request(work, name, line)


def settled():
    # Two frames after the scene was ready: the words of a frame drawn with it.
    want = read()["frame"] + 2
    return wait("two more frames", lambda s: s["frame"] >= want, 30)


def quiet():
    """The state once the program has drawn nothing for a second and a half."""
    last, since = read()["frame"], time.monotonic()
    end = time.monotonic() + step
    while time.monotonic() < end:
        time.sleep(0.05)
        s = read()
        if s["frame"] != last:
            last, since = s["frame"], time.monotonic()
        elif time.monotonic() - since > 1.5:
            return s
    raise Failure("the program kept drawing")


def drawn():
    """The frame's words: (left, top, width, height, text)."""
    out = []
    with open(drawn_path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ")
            if len(parts) >= 6 and parts[0] != "#":
                try:
                    out.append((float(parts[0]), float(parts[1]), float(parts[2]), float(parts[3]), " ".join(parts[4:-1])))
                except ValueError:
                    pass
    return out


def lines(words):
    """The words in runs of one line of text: the same top, each close after the last."""
    rows = {}
    for w in sorted(words, key=lambda w: (round(w[1]), w[0])):
        rows.setdefault((round(w[1] / 2), round(w[3])), []).append(w)
    out = []
    for row in rows.values():
        row.sort(key=lambda w: w[0])
        run = [row[0]]
        for w in row[1:]:
            if w[0] - (run[-1][0] + run[-1][2]) > 2.5 * w[3]:
                out.append(run)
                run = []
            run.append(w)
        out.append(run)
    return out


def english_after_local(words):
    faults = []
    for run in lines(words):
        tokens = [t for w in run for t in words_of(w[4])]
        local = next((i for i, t in enumerate(tokens) if t in LOCAL), None)
        if local is None:
            continue
        english = [t for t in tokens[local + 1:] if t in ENGLISH]
        if english:
            faults.append(f"English {english} after a localised prefix: \"{' '.join(w[4] for w in run)}\"")
    return faults


def whole_english(words):
    """English catalogue texts drawn whole on one line."""
    faults = []
    for run in lines(words):
        texts = [w[4] for w in run]
        for i in range(len(texts)):
            for n in range(2, min(8, len(texts) - i) + 1):
                piece = " ".join(texts[i:i + n])
                if piece in WHOLE_ENGLISH:
                    faults.append(f"the English text \"{piece}\" on a localised screen")
    return faults


def inside(inner, outer, slack=1.0):
    return (inner[0] >= outer[0] - slack and inner[1] >= outer[1] - slack and inner[2] <= outer[2] + slack
            and inner[3] <= outer[3] + slack)


def login_faults(s, words):
    out = []
    login = s.get("login") or {}
    window, places = login.get("window"), login.get("places", {})
    if not window:
        return ["the sign-in dialog's window is not known"]
    for part in ("login_error", "login_submit", "login_google", "login_telegram"):
        r = places.get(part)
        if r is None:
            out.append(f"{part} was not drawn")
        elif not inside(r, window):
            out.append(f"{part} {r} is outside the dialog's visible part {window}")
    seen = " ".join(w[4] for w in words if inside((w[0], w[1], w[0] + w[2], w[1] + w[3]), window))
    for what in ("caption", "error"):
        text = login.get(what, "")
        if not text:
            out.append(f"no {what} in the dialog")
            continue
        first = " ".join(text.split()[:3])
        if first not in seen:
            out.append(f"the {what} \"{text}\" is not among the drawn words")
    if out and s.get("login_window"):
        out.append(f"the dialog's window: {json.dumps(s['login_window'])}")
    if lang != "en":
        english = [t for t in words_of(login.get("error", "")) if t in ENGLISH]
        if english:
            out.append(f"the sign-in error holds English {english}: {login.get('error')}")
    return out


def message_faults(text, what):
    if not text:
        return [f"no {what}"]
    english = [t for t in words_of(text) if t in ENGLISH] if lang != "en" else []
    return [f"the {what} holds English {english}: {text}"] if english else []


def main():
    faults = []
    for kind, key in SCENES:
        if key == "login_failed":
            request("idle", "")
            wait("the probe's idle mode", lambda s: s["idle"])
        request(kind, key)
        if key == "login_failed":
            # A pointer move brings the frame that reads the request; the rest is the program's.
            subprocess.run(["xdotool", "mousemove", "3", "3"], check=False)
            subprocess.run(["xdotool", "mousemove", "5", "5"], check=False)
            s = wait(f"the scene {key}", lambda s: s["scene"] == key and s["scene_ready"])
            s = quiet()
        elif kind == "scene":
            s = wait(f"the scene {key}", lambda s: s["scene"] == key and s["scene_ready"])
        else:
            s = wait(f"the screen {key}", lambda s: s["route"] == key and not s.get("login"))
        if key != "login_failed":
            s = settled()
        words = drawn()
        found = [f"{key}: {f}" for f in english_after_local(words) + whole_english(words)]
        if key == "login_failed":
            found += [f"{key}: {f}" for f in login_faults(s, words)]
        if key == "ask_no_key":
            found += [f"{key}: {f}" for f in message_faults(s.get("ask_error", ""), "answer's error")]
        if key == "ask_html":
            error = s.get("ask_error", "")
            found += [f"{key}: {f}" for f in message_faults(error, "answer's error")]
            if "<" in error or len(error) > 300:
                found.append(f"{key}: the service's page is shown raw: {error[:200]}")
        if key == "text_503":
            error = s.get("text_error", "")
            found += [f"{key}: {f}" for f in message_faults(error, "translation error")]
            if error.startswith(s.get("offline_text", "")[:20]):
                found.append(f"{key}: a service that answered 503 is told as no connection: {error}")
        if key == "editor_translate":
            # The paragraphs to review: a list of its own with room for a few rows, or (too
            # short for that) in the panel, which then scrolls as a whole.
            j = probe_state.layout(work, f"{lang}-{size}-{key}", step)
            panels = 0
            for name, w in j["windows"].items():
                last = name.split("/")[-1]
                height = w["clip"][3] - w["clip"][1]
                if last.startswith("doc-translate-tree") and height < 90:
                    found.append(f"{key}: the paragraph list is a {height:.0f} px strip")
                if last.startswith("translate-side"):
                    panels += 1
                    if w["scroll_max"][1] > 0 and not w["scroll_y"]:
                        found.append(f"{key}: the translation panel holds more than it shows and does not scroll")
            if panels == 0:
                found.append(f"{key}: no translation panel in the layout")
        if key == "ocr_failed":
            found += [f"{key}: {f}" for f in message_faults(s.get("ocr", {}).get("error", ""), "recognition error")]
        # OVISTO_FIRST_USE_KEEP keeps every scene's words, not only a failed one's.
        if found or os.environ.get("OVISTO_FIRST_USE_KEEP"):
            subprocess.run(["import", "-window", "root", os.path.join(artifacts, f"{lang}-{size}-{key}.png")],
                           check=False, capture_output=True)
            with open(os.path.join(artifacts, f"{lang}-{size}-{key}.words"), "w", encoding="utf-8") as f:
                for w in words:
                    f.write("%d %d %d %d %s\n" % (w[0], w[1], w[2], w[3], w[4]))
        faults += found
    for f in faults:
        print(f"first_use_words: {lang} {size}: {f}", file=sys.stderr)
    print(f"first_use_words: {lang} {size}: {len(SCENES)} screens, {len(faults)} faults", file=sys.stderr)
    return 1 if faults else 0


try:
    sys.exit(main())
except Failure as e:
    print(f"first_use_words: {lang} {size}: {e}", file=sys.stderr)
    sys.exit(1)
