#!/usr/bin/env python3
"""The part of a slide where a fault once showed, ours beside LibreOffice's: each case of the
table names a deck, a slide and a region (fractions of the slide's width and height), which is
cut from both pictures and scored by one of two measures. "ssim" scores it as
slide_similarity.py scores whole slides (a fill, a band, a page). "ink" asks whether the ink lies
where LibreOffice's does: both regions brought to `width` pixels wide (ImageMagick averages what
it merges, so a glyph's shape no longer counts, only where text stands), the pixels darker than
a light grey in either, and the share of those that are dark in both; it tells a line placed or
aligned elsewhere, or text missing, from text drawn in another face. Prints every case and ends
with 1 when one falls below its floor or was not painted.

    slide_regions.py PAIRS.json REGIONS.json WORK
PAIRS.json lists {"deck", "slide", "ours", "theirs"} (slide from 0); REGIONS.json lists
{"deck", "slide" (from 1), "region": [left, top, right, bottom], "measure", "width", "floor",
"what"}.
"""
import json
import os
import subprocess
import sys

from slide_similarity import grey, similarity, size_of

INK = 235  # darker than this (of 255) is ink on a light page


def ink(ours, theirs, width):
    w, h = size_of(ours)
    height = max(1, round(width * h / w))
    a, b = grey(ours, height, width), grey(theirs, height, width)
    mine = {i for i, v in enumerate(a) if v < INK}
    lo = {i for i, v in enumerate(b) if v < INK}
    return len(mine & lo) / max(1, len(mine | lo))


def cut(png, region, out):
    w, h = size_of(png)
    left, top, right, bottom = region
    x0, y0 = round(left * w), round(top * h)
    x1, y1 = max(x0 + 8, round(right * w)), max(y0 + 8, round(bottom * h))
    subprocess.run(["convert", png, "-crop", f"{x1 - x0}x{y1 - y0}+{x0}+{y0}", "+repage", out], check=True)
    return out


def main():
    pairs = json.load(open(sys.argv[1]))
    cases = json.load(open(sys.argv[2]))
    work = sys.argv[3]
    by_slide = {(os.path.basename(p["deck"]), p["slide"] + 1): p for p in pairs}
    failures = []
    for n, c in enumerate(cases):
        name = f"{c['deck']} {c['slide']}: {c['what']}"
        pair = by_slide.get((c["deck"], c["slide"]))
        if not pair:
            failures.append(f"{name}: not painted")
            continue
        ours = cut(pair["ours"], c["region"], os.path.join(work, f"region-{n}-ours.png"))
        theirs = cut(pair["theirs"], c["region"], os.path.join(work, f"region-{n}-theirs.png"))
        width = c.get("width", 320)
        s = ink(ours, theirs, width) if c.get("measure") == "ink" else similarity(ours, theirs, width)
        print(f"  {s:.3f}  (floor {c['floor']}, {c.get('measure', 'ssim')} at {width})  {name}")
        if s < c["floor"]:
            failures.append(f"{name}: {s:.3f} is below {c['floor']}")
    for f in failures:
        print("FAULT: " + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
