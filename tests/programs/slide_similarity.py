#!/usr/bin/env python3
"""How alike the slide renderer's pictures and LibreOffice's are, slide by slide. Both pictures
of a pair are brought to 320 pixels wide (ImageMagick averages the pixels it merges, which
forgives the two renderers' different anti-aliasing and glyph shapes) and grey, and scored by
their structural similarity (the mean over 8-pixel windows, 4 pixels apart, of how alike their
brightness, contrast and structure are; 1 is the same picture). Unlike a difference of pixels it
marks text that is missing or drawn in the background's colour as the loss it is. Prints every
pair, the median, the 10th percentile and the ten worst pairs, and ends with 1 when the median
or the 10th percentile falls below its floor or a pair that must be close is not.

    slide_similarity.py PAIRS.json FLOORS.json
PAIRS.json lists {"deck", "slide", "ours", "theirs"}; FLOORS.json holds "median", "p10" and
"pairs", a map from "deck-file-name slide-number" to the least similarity that pair may have.
"""
import json
import os
import subprocess
import sys

WIDTH = 320


WINDOW, STEP = 8, 4
C1, C2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2


def grey(png, height, width=WIDTH):
    command = ["convert", png, "-alpha", "remove", "-alpha", "off", "-colorspace", "sRGB",
               "-resize", f"{width}x{height}!", "-colorspace", "Gray", "-depth", "8", "gray:-"]
    return subprocess.run(command, capture_output=True, check=True).stdout


def size_of(png):
    out = subprocess.run(["identify", "-format", "%w %h", png], capture_output=True, text=True, check=True).stdout
    w, h = out.split()
    return int(w), int(h)


def similarity(ours, theirs, width=WIDTH):
    """Brought to `width` pixels wide: fewer forgive more of how the glyphs differ and keep
    where the ink lies."""
    w, h = size_of(ours)
    height = max(WINDOW, round(width * h / w))
    a, b = grey(ours, height, width), grey(theirs, height, width)
    n = WINDOW * WINDOW
    scores = []
    for top in range(0, height - WINDOW + 1, STEP):
        for left in range(0, width - WINDOW + 1, STEP):
            xs, ys = [], []
            for y in range(top, top + WINDOW):
                row = y * width + left
                xs.extend(a[row:row + WINDOW])
                ys.extend(b[row:row + WINDOW])
            mx, my = sum(xs) / n, sum(ys) / n
            vx = sum((x - mx) ** 2 for x in xs) / n
            vy = sum((y - my) ** 2 for y in ys) / n
            cov = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / n
            scores.append(((2 * mx * my + C1) * (2 * cov + C2)) / ((mx * mx + my * my + C1) * (vx + vy + C2)))
    return sum(scores) / len(scores)


def percentile(values, p):
    """The nearest-rank percentile of sorted values."""
    rank = max(1, -(-len(values) * p // 100))
    return values[int(rank) - 1]


def main():
    pairs = json.load(open(sys.argv[1]))
    floors = json.load(open(sys.argv[2]))
    scored = []
    for p in pairs:
        s = similarity(p["ours"], p["theirs"])
        name = f"{os.path.basename(p['deck'])} {p['slide'] + 1}"
        scored.append((s, name, p))
        print(f"  {s:.3f}  {name}")
    if not scored:
        sys.exit("no pair to compare")
    values = sorted(s for s, _, _ in scored)
    median = values[len(values) // 2] if len(values) % 2 else (values[len(values) // 2 - 1] + values[len(values) // 2]) / 2
    p10 = percentile(values, 10)
    print(f"pairs {len(values)}, median {median:.3f}, 10th percentile {p10:.3f}")
    print("ten worst:")
    for s, name, p in sorted(scored, key=lambda t: t[0])[:10]:
        print(f"  {s:.3f}  {name}  ({os.path.basename(p['ours'])}, {os.path.basename(p['theirs'])})")

    failures = []
    if median < floors["median"]:
        failures.append(f"the median {median:.3f} is below {floors['median']}")
    if p10 < floors["p10"]:
        failures.append(f"the 10th percentile {p10:.3f} is below {floors['p10']}")
    found = {name: s for s, name, _ in scored}
    for name, least in floors["pairs"].items():
        if name not in found:
            failures.append(f"{name} was not compared")
        elif found[name] < least:
            failures.append(f"{name}: {found[name]:.3f} is below {least}")
    for f in failures:
        print("FAULT: " + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
