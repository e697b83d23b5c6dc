#!/usr/bin/env bash
# Under Xvfb: the decks kept for one fault each (faults/pptx/made-*), painted by the slide
# renderer beside LibreOffice's picture of the same slide. For every case of
# slide_fault_regions.json (a deck, a slide, the region where the fault showed: table rows,
# a picture on a panel, a master's freeform, a dark layout, alignment by paragraph, numbering,
# a damaged slide shown empty) the region is cut from both pictures and scored as the
# similarity run scores slides (slide_regions.py); the run fails when one falls below its floor.
# The pictures and the scores (measures.txt) stay.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
source_dir="$4"
name=slide_faults
xvfb_size=1400x1100
xvfb_tools="soffice pdftoppm pdfinfo identify"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

corpora=""
for c in "$source_dir/../../shared/corpora" "$source_dir/../shared/corpora"; do
  [ -d "$c/faults/pptx" ] && { corpora="$c"; break; }
done
[ -n "$corpora" ] || fail "no corpora beside the source tree"
regions="$(dirname "$0")/slide_fault_regions.json"
mapfile -t decks < <(/usr/bin/python3 -c 'import json, sys; print("\n".join(sorted({c["deck"] for c in json.load(open(sys.argv[1]))})))' "$regions")
for ((i = 0; i < ${#decks[@]}; i++)); do decks[i]="$corpora/faults/pptx/${decks[i]}"; done

start_app "$probe" "$resources" "$probe_work" "${decks[@]}"
xdotool windowmove "$window" 0 0 windowsize "$window" 1280 960
wait_for "the window's new size" "s['display'] == [1280, 960]"
[ -f "$probe_work/decks.json" ] || fail "the probe wrote no decks"
cp "$probe_work/decks.json" "$artifacts/decks.json"

profile="-env:UserInstallation=file://$work/lo-profile"
mkdir -p "$work/lo"
timeout $((step_seconds * 3)) soffice "$profile" --headless --norestore --convert-to pdf --outdir "$work/lo" "${decks[@]}" \
  >"$work/lo.out" 2>&1 || fail "LibreOffice did not convert the decks: $(tail -n 5 "$work/lo.out")"

/usr/bin/python3 - "$probe_work/decks.json" >"$work/painted.txt" <<'PY'
import json, sys
d = 0
for deck in json.load(open(sys.argv[1])):
    if "left_out" in deck:
        print(f"# {deck['file']}: {deck['left_out']}", file=sys.stderr)
        continue
    cx, cy = deck["size"]
    print(d, deck["file"], min(1280, int(960 * cx / cy)), len(deck["hidden"]))
    d += 1
PY

pairs="$work/pairs.json"
echo "[" >"$pairs"
first=1
while read -r d file width slides; do
  base="$(basename "${file%.pptx}")"
  pdf="$work/lo/$base.pdf"
  [ -s "$pdf" ] || fail "LibreOffice made no PDF of $base"
  pdftoppm -scale-to-x "$width" -scale-to-y -1 -png "$pdf" "$work/lo/$base"
  for ((s = 0; s < slides; s++)); do
    wait_for "$base slide $((s + 1))" "s['deck'] == $d and s['slide'] == $s and s['pictures_ready']"
    shoot "shown-$d-$s"
    read -r pw ph <<<"$(/usr/bin/python3 -c 'import json, sys; p = json.load(open(sys.argv[1]))["painted"]; print(round(p[2] - p[0]), round(p[3] - p[1]))' "$state")"
    convert "$artifacts/shown-$d-$s.png" -crop "${pw}x${ph}+0+0" +repage "$artifacts/ours-$base-$s.png"
    rm -f "$artifacts/shown-$d-$s.png"
    lo="$(ls "$work/lo/$base-"*.png | grep -E -- "-0*$((s + 1))\.png$" | head -n1)"
    [ -f "$lo" ] || fail "no page $((s + 1)) of $base"
    cp "$lo" "$artifacts/lo-$base-$s.png"
    [ "$first" = 1 ] || echo "," >>"$pairs"
    first=0
    printf '{"deck": "%s", "slide": %d, "ours": "%s", "theirs": "%s"}\n' "$file" "$s" \
      "$artifacts/ours-$base-$s.png" "$artifacts/lo-$base-$s.png" >>"$pairs"
    : >"$probe_work/next"
  done
done <"$work/painted.txt"
echo "]" >>"$pairs"

mkdir -p "$artifacts/regions"
/usr/bin/python3 "$(dirname "$0")/slide_regions.py" "$pairs" "$regions" "$artifacts/regions" |
  tee "$artifacts/measures.txt" || fail "a fault's region is further from LibreOffice than it may be (see above and $artifacts)"
running || fail "the probe ended"
echo "$name: ok"
