#!/usr/bin/env python3
"""Compares the slide renderer's pictures of the slide render run's decks with LibreOffice's,
both 1280 pixels wide. decks.json (the probe's) tells what each slide holds: every fill is
found by its colour in both pictures (ImageMagick makes the mask, within a 6% colour fuzz, and
rows and columns with fewer than three such pixels are left out: the anti-aliased edges that
either renderer blends differently) and its bounding boxes must agree within 1% of the slide's
width, as must the place where the right arrow's head begins; the table's lines, which lie
where neighbouring cell fills meet, within 1% of the width; the first word of every text box,
as tesseract reads it (28-point words, their capitals 27 px high or more at this width),
within 2% of the width across and 3% of the height down. Prints one line per thing measured,
the worst difference of each check at the end, and ends with 1 when one is out, naming the
slide, what differed and where in both pictures.

    slide_render_compare.py DECKS.json PICTURES
PICTURES holds ours-D-S.png and lo-D-S.png for deck D and slide S.
"""
import json
import os
import subprocess
import sys

decks_file, pictures = sys.argv[1], sys.argv[2]
decks = json.load(open(decks_file))
FILL_TOLERANCE = 0.01
LINE_TOLERANCE = 0.01
WORD_ACROSS = 0.02
WORD_DOWN = 0.03
worst = {"fill": 0.0, "line": 0.0, "word across": 0.0, "word down": 0.0}
failures = []


def size_of(png):
    out = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True, check=True).stdout
    w, h = out.split()
    return int(w), int(h)


def counts(png, rgb, fuzz="6%"):
    """How many pixels of each row and of each column have the colour (ImageMagick makes the
    mask, turned a quarter for the columns)."""
    w, h = size_of(png)
    out = []
    for turn, length, n in ((None, w, h), ("90", h, w)):
        command = ["convert", png, "-alpha", "off"] + (["-rotate", turn] if turn else []) + [
            "-fuzz", fuzz, "-fill", "black", "+opaque", "#" + rgb, "-fill", "white", "-opaque", "#" + rgb,
            "-depth", "8", "gray:-"]
        raw = subprocess.run(command, capture_output=True, check=True).stdout
        out.append([raw[i * length:(i + 1) * length].count(255) for i in range(n)])
    return out


def bbox(rows, columns, least=3):
    """The bounding box (left, top, right, bottom) of the rows and columns that hold at least
    `least` pixels of the colour (fewer are edges of other shapes blended into it)."""
    ys = [y for y, n in enumerate(rows) if n >= least]
    xs = [x for x, n in enumerate(columns) if n >= least]
    if not ys or not xs:
        return None
    return xs[0], ys[0], xs[-1] + 1, ys[-1] + 1


def neck(columns, box):
    """Where an arrow's head begins: the first column filled over nine tenths of the height."""
    height = box[3] - box[1]
    return next((x for x in range(box[0], box[2]) if columns[x] >= 0.9 * height), None)


def words(png):
    """Words tesseract reads: text -> list of (left, top, width, height)."""
    out = subprocess.run(["tesseract", png, "-", "--psm", "11", "tsv"], capture_output=True, text=True,
                         env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
    found = {}
    for line in out.splitlines()[1:]:
        f = line.split("\t")
        if len(f) < 12 or not f[11].strip():
            continue
        found.setdefault(f[11].strip().strip(".,:;").lower(), []).append(tuple(int(v) for v in f[6:10]))
    return found


def note(where, check, what, ours, theirs, diff, limit):
    """One measure: printed, and a failure that names the slide, what differed and where
    (both pictures' pixels) when it is out."""
    worst[check] = max(worst[check], diff)
    state = "ok" if diff <= limit else "OUT"
    print(f"  {check:12} {what:28} ours {ours}  LibreOffice {theirs}  {diff * 100:.2f}% ({state})")
    if diff > limit:
        failures.append(f"{where}: {check} {what}: ours at {ours}, LibreOffice's at {theirs}: "
                        f"{diff * 100:.2f}% > {limit * 100:.0f}%")


for d, deck in enumerate(decks):
    cx, cy = deck["size"]
    for s, slide in enumerate(deck["slides"]):
        ours, lo = f"{pictures}/ours-{d}-{s}.png", f"{pictures}/lo-{d}-{s}.png"
        w, h = size_of(ours)
        lw, lh = size_of(lo)
        print(f"deck {d} ({cx}x{cy} EMU) slide {s + 1}: ours {w}x{h}, LibreOffice {lw}x{lh}")
        where = f"deck {d} slide {s + 1} (ours-{d}-{s}.png, lo-{d}-{s}.png)"
        if lw != w or abs(lh - h) > 1:
            failures.append(f"{where}: the pictures differ in size: ours {w}x{h}, LibreOffice's {lw}x{lh}")
            continue
        boxes = {}
        for fill in slide["fills"]:
            ca, cb = counts(ours, fill["rgb"]), counts(lo, fill["rgb"])
            a, b = bbox(*ca), bbox(*cb)
            if a is None or b is None:
                failures.append(f"deck {d} slide {s + 1}: no {fill['what']} ({fill['rgb']}) in "
                                + ("ours" if a is None else "LibreOffice's"))
                continue
            boxes[fill["what"]] = (a, b)
            diff = max(abs(p - q) for p, q in zip(a, b)) / w
            note(where, "fill", fill["what"], a, b, diff, FILL_TOLERANCE)
            if fill["what"] == "right arrow":
                # The box alone does not tell the head's length: where the head begins does.
                na, nb = neck(ca[1], a), neck(cb[1], b)
                if na is None or nb is None:
                    failures.append(f"deck {d} slide {s + 1}: no arrow head")
                else:
                    note(where, "fill", "right arrow's neck", na, nb, abs(na - nb) / w, FILL_TOLERANCE)
        if "table_xs" in slide:
            # Vertical lines where the bottom row's fills meet, horizontal ones where the first
            # column's do; the outer lines at the outer edges of the fills.
            def meets(names, axis):
                got = []
                for picture in (0, 1):
                    edges = [boxes[n][picture] for n in names if n in boxes]
                    if len(edges) != len(names):
                        return None
                    lo_edge, hi_edge = (0, 2) if axis == "x" else (1, 3)
                    line = [edges[0][lo_edge]]
                    for left, right in zip(edges, edges[1:]):
                        line.append((left[hi_edge] + right[lo_edge]) / 2)
                    line.append(edges[-1][hi_edge])
                    got.append(line)
                return got
            for axis, names in (("x", ["cell 2,0", "cell 2,1", "cell 2,2"]), ("y", ["cell 0,0", "cell 1,0", "cell 2,0"])):
                got = meets(names, axis)
                if got is None:
                    failures.append(f"deck {d} slide {s + 1}: the table's cells are not all found")
                    continue
                for i, (a, b) in enumerate(zip(*got)):
                    note(where, "line", f"{'column' if axis == 'x' else 'row'} edge {i}", f"{a:.1f}", f"{b:.1f}",
                         abs(a - b) / w, LINE_TOLERANCE)
        if slide["words"]:
            ours_words, lo_words = words(ours), words(lo)
            for entry in slide["words"]:
                key = entry["word"].lower()
                what = f"{entry['word']} ({entry['align']}, {entry['anchor']})"
                if key not in ours_words or key not in lo_words:
                    failures.append(f"deck {d} slide {s + 1}: {entry['word']} not read in "
                                    + ("ours" if key not in ours_words else "LibreOffice's"))
                    continue
                a, b = ours_words[key][0], lo_words[key][0]
                note(where, "word across", what, a[:2], b[:2], abs(a[0] - b[0]) / w, WORD_ACROSS)
                note(where, "word down", what, a[:2], b[:2], abs(a[1] - b[1]) / h, WORD_DOWN)

print("worst: " + ", ".join(f"{k} {v * 100:.2f}%" for k, v in worst.items()))
for f in failures:
    print("FAULT: " + f, file=sys.stderr)
sys.exit(1 if failures else 0)
