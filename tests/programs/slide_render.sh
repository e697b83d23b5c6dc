#!/usr/bin/env bash
# Under Xvfb: the slide renderer beside LibreOffice. The probe builds a 16:9 and a 4:3 deck
# with the presentation API (the four outlines in solid fills and a two-colour PNG; a table
# with a merged cell and fills; a word at each alignment and anchor) and paints each slide
# 1280 pixels wide; LibreOffice turns the saved decks into PDF, which pdftoppm draws 1280
# pixels wide. slide_render_compare.py measures both: every fill's box within 1% of the
# slide's width, the table's lines within 1%, every first word within 2% across and 3% down.
# What each slide holds (decks.json), the screenshots, LibreOffice's pages and the measures
# (measures.txt) stay.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=slide_render
xvfb_size=1400x1100
xvfb_tools="tesseract soffice pdftoppm identify"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

start_app "$probe" "$resources" "$probe_work"
# The window as wide as the slides are painted, and tall enough for a 4:3 slide.
xdotool windowmove "$window" 0 0 windowsize "$window" 1280 960
wait_for "the window's new size" "s['display'] == [1280, 960]"
[ -f "$probe_work/decks.json" ] || fail "the probe wrote no decks"
cp "$probe_work/decks.json" "$artifacts/decks.json"

# LibreOffice's pages of the saved decks, converted while the probe paints.
profile="-env:UserInstallation=file://$work/lo-profile"
mkdir -p "$work/lo"
decks=$(/usr/bin/python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$probe_work/decks.json")
for ((d = 0; d < decks; d++)); do
  file="$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[int(sys.argv[2])]["file"])' "$probe_work/decks.json" "$d")"
  timeout $((step_seconds * 2)) soffice "$profile" --headless --norestore --convert-to pdf --outdir "$work/lo" "$file" >/dev/null 2>&1 ||
    fail "LibreOffice made no PDF of $file"
  pdf="$work/lo/$(basename "${file%.pptx}").pdf"
  [ -s "$pdf" ] || fail "LibreOffice made no PDF of $file"
  pdftoppm -scale-to-x 1280 -scale-to-y -1 -png "$pdf" "$work/lo/page-$d"
done

# Our pictures: each slide in turn, once its pictures are on the screen.
for ((d = 0; d < decks; d++)); do
  slides=$(/usr/bin/python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))[int(sys.argv[2])]["slides"]))' "$probe_work/decks.json" "$d")
  for ((s = 0; s < slides; s++)); do
    wait_for "deck $d slide $s" "s['deck'] == $d and s['slide'] == $s and s['pictures_ready']"
    shoot "shown-$d-$s"
    read -r pw ph <<<"$(/usr/bin/python3 -c 'import json, sys; p = json.load(open(sys.argv[1]))["painted"]; print(round(p[2] - p[0]), round(p[3] - p[1]))' "$state")"
    convert "$artifacts/shown-$d-$s.png" -crop "${pw}x${ph}+0+0" +repage "$artifacts/ours-$d-$s.png"
    # pdftoppm numbers pages with as many digits as the last one needs.
    page="$(ls "$work/lo/page-$d-"*.png | grep -E -- "-0*$((s + 1))\.png$" | head -n1)"
    [ -f "$page" ] || fail "no page $((s + 1)) of deck $d"
    cp "$page" "$artifacts/lo-$d-$s.png"
    : >"$probe_work/next"
  done
done

/usr/bin/python3 "$(dirname "$0")/slide_render_compare.py" "$artifacts/decks.json" "$artifacts" | tee "$artifacts/measures.txt" ||
  fail "the renderer and LibreOffice differ (see above and $artifacts)"
running || fail "the probe ended"
echo "$name: ok"
