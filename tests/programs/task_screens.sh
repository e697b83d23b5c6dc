#!/usr/bin/env bash
# Under Xvfb, read back from the words the probe drew: the PDF tools page shows its eight tool
# buttons; the convert page, given two PNG images and a PowerPoint file, refuses the slides inline
# (no conversion starts from them); with the two images dropped anew it offers PDF, and "Convert"
# turns each image into a PDF beside it. Screenshots of every state stay in the artifacts.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=task_screens
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

start_probe() {
  start_app "$probe" "$resources" "$probe_work" "$1"
  xdotool mousemove 620 790
}

# --- the tools page: eight buttons in their order
start_probe tools
wait_for "the tools page" "s['route'] == 'tools' and s.get('tool') == 'merge'"
shoot_until 1-tools has_any_case Merge Split Rotate Delete Reorder Watermark Compress Images ||
  fail "the tools page lacks a tool: $(all_words 1-tools)"
# Reading order of the buttons below "Choose a tool" (the page's title and hint above it name
# the tools too): words within 12 points of a line's first word share that line.
order="$(words 1-tools | /usr/bin/python3 -c '
import sys
rows = [line.split(None, 4) for line in sys.stdin]
heading = min((float(t) for l, t, _, _, w in rows if w.strip() == "Choose"), default=0)
names = {"merge", "split", "rotate", "delete", "reorder", "watermark", "compress", "images"}
found = sorted((float(t), float(l), w.strip().lower()) for l, t, _, _, w in rows
               if w.strip().lower() in names and float(t) > heading)
lines, seen = [], []
for top, left, w in found:
    if not lines or top - lines[-1][0] > 12: lines.append((top, []))
    lines[-1][1].append((left, w))
for _, row in lines:
    for _, w in sorted(row):
        if w not in seen: seen.append(w)
print(" ".join(seen))')"
[ "$order" = "merge split rotate delete reorder watermark compress images" ] || fail "the tools are out of order: $order"
stop_app

# --- the convert page: the slides are refused, the two images become PDFs
start_probe convert
wait_for "the refused preparation" "s['route'] == 'convert' and s['targets'] == 'failed' and len(s['files']) == 3"
shoot_until 2-refused has_any_case conversion error ||
  fail "no inline refusal of the slides: $(all_words 2-refused)"
touch "$probe_work/drop"
wait_for "the two images prepared" "s['files'] == ['a.png', 'b.png'] and s['targets'] == 'done'"
shoot_until 3-ready has_any_case PDF Save Change || fail "no PDF target or output folder: $(all_words 3-ready)"
# The start button is the lowest "Convert" on the page; its white-on-blue label may not read,
# so the row below the output folder's "Change" is the fallback.
ready_words="$(words 3-ready)"
box="$(echo "$ready_words" | awk '$5 == "Convert" && $2 > best { best = $2; line = $0 } END { print line }')"
change="$(echo "$ready_words" | awk '$5 == "Change" { print $2; exit }')"
if [ -n "$box" ] && [ -n "$change" ] && awk -v y="$(echo "$box" | cut -d' ' -f2)" -v c="$change" 'BEGIN { exit !(y > c) }'; then
  read -r left top width height _ <<<"$box"
  x="$(awk -v l="$left" -v w="$width" 'BEGIN { printf "%d", l + w / 2 }')"
  y="$(awk -v t="$top" -v h="$height" 'BEGIN { printf "%d", t + h / 2 }')"
else
  save_left="$(echo "$ready_words" | awk '$5 == "Save" { print $1; exit }')"
  x="$(awk -v l="$save_left" 'BEGIN { printf "%d", l + 30 }')"
  y="$(awk -v c="$change" 'BEGIN { printf "%d", c + 50 }')"
fi
click_at "$x" "$y"
wait_for "the conversion" "s['job'] == 'done' and s['outputs'] == ['a.pdf', 'b.pdf']"
# Two result rows, each with its "Open file" button (the small file names do not always read).
two_rows() { has_any_case "$1" Done && [ "$(words "$1" | awk '$5 == "Open" { n++ } END { print n + 0 }')" -ge 2 ]; }
shoot_until 4-done two_rows || fail "the result does not list two outputs: $(all_words 4-done)"
for pdf in a b; do
  pages="$(pdfinfo "$probe_work/files/$pdf.pdf" | awk '/^Pages:/ { print $2 }')"
  [ "$pages" = 1 ] || fail "$pdf.pdf has ${pages:-no} pages"
done
[ ! -e "$probe_work/files/slides.pdf" ] || fail "the slides were converted"
stop_app
echo "$name: ok (screenshots in $artifacts)"
