#!/usr/bin/env bash
# Under Xvfb: the editor's text engine paints paragraphs in the four languages with every
# character format at zoom 0.5, 1, 2 and 3 in both themes (the screenshots stay); tesseract
# reads the Uzbek, Russian and English paragraphs at zoom 2 with at most 1% of characters
# wrong; the glyph atlas stays under its cap while the zoom sweeps 0.5 -> 3 -> 0.5.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=text_engine
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

# Shows scene INDEX (already asked for) once its fonts settled, then shoots it as SHOT.
show() {
  wait_for "scene $1" "s['index'] == $1 and s['settled']"
  shoot "$2"
}
next() { touch "$probe_work/next"; }

start_app "$probe" "$resources" "$probe_work"
i=0
for zoom in 05 10 20 30; do
  for theme in light dark; do
    show "$i" "all-z$zoom-$theme"
    next
    i=$((i + 1))
  done
done

# Character error rate of tesseract's reading against the text drawn: white space runs count
# as one space, and the modifier letters of Uzbek as the apostrophe tesseract writes.
cer() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import re, sys
def norm(t):
    t = re.sub(r"[\u02bb\u02bc\u2018\u2019`']", "'", t)
    return re.sub(r"\s+", " ", t).strip()
want, got = norm(open(sys.argv[1]).read()), norm(open(sys.argv[2]).read())
prev = list(range(len(got) + 1))
for i, a in enumerate(want, 1):
    cur = [i]
    for j, b in enumerate(got, 1):
        cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a != b)))
    prev = cur
print(f"{prev[-1] / max(1, len(want)):.4f}")
PY
}
for pair in uz:uzb ru:rus en:eng; do
  lang="${pair%%:*}" tess="${pair#*:}"
  show "$i" "read-$lang"
  # The page only, without the window's edge.
  convert "$artifacts/read-$lang.png" -crop 1200x400+20+20 +repage "$work/read-$lang.png"
  OMP_THREAD_LIMIT=1 tesseract "$work/read-$lang.png" "$work/read-$lang" -l "$tess" --psm 6 >/dev/null 2>&1
  rate="$(cer "$probe_work/read-$lang.txt" "$work/read-$lang.txt")"
  echo "$name: $lang read with a character error rate of $rate"
  awk -v r="$rate" 'BEGIN { exit !(r <= 0.01) }' ||
    fail "tesseract read the $lang paragraph as: $(cat "$work/read-$lang.txt") (error rate $rate)"
  next
  i=$((i + 1))
done

wait_for "the zoom sweep" "s['index'] == $i and s['settled']"
shoot sweep
/usr/bin/python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
print("text_engine: atlas at most %d bytes in %d pages (cap %d), %d glyphs now, %d evictions" % (
    s["max_bytes"], s["max_pages"], s["cap_bytes"], s["glyphs"], s["evictions"]))
sys.exit(0 if s["max_bytes"] <= s["cap_bytes"] else 1)' "$state" || fail "the atlas grew past its cap"
next
finish_probe
echo "$name: ok"
