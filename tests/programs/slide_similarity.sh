#!/usr/bin/env bash
# Under Xvfb: every slide of the shared PPTX decks (and of the decks kept for their faults)
# painted by the slide renderer beside LibreOffice's picture of it. The render probe paints
# each deck's slides one at a time, as wide as the window (as tall, for a deck taller than
# 4:3); LibreOffice turns every deck into PDF, which pdftoppm draws as wide as ours.
# slide_similarity.py scores each pair and prints the median, the 10th percentile and the ten
# worst pairs (measures.txt); the run fails when they fall below their floors, or when a slide
# whose background or master shapes once went missing is far from LibreOffice's. Hidden
# slides, which LibreOffice leaves out of its PDF, are not compared; a deck whose PDF has
# another number of pages is named and left out. The pictures stay.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
source_dir="$4"
name=slide_similarity
xvfb_size=1400x1100
xvfb_tools="soffice pdftoppm pdfinfo identify"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

corpora=""
for c in "$source_dir/../../shared/corpora" "$source_dir/../shared/corpora"; do
  [ -d "$c/pptx" ] && { corpora="$c"; break; }
done
[ -n "$corpora" ] || fail "no corpora beside the source tree"
decks=("$corpora"/pptx/*.pptx "$corpora"/faults/pptx/*.pptx)

start_app "$probe" "$resources" "$probe_work" "${decks[@]}"
xdotool windowmove "$window" 0 0 windowsize "$window" 1280 960
wait_for "the window's new size" "s['display'] == [1280, 960]"
[ -f "$probe_work/decks.json" ] || fail "the probe wrote no decks"
cp "$probe_work/decks.json" "$artifacts/decks.json"

# LibreOffice's PDFs of all the decks, in one start, while the probe paints.
profile="-env:UserInstallation=file://$work/lo-profile"
mkdir -p "$work/lo"
timeout $((step_seconds * 6)) soffice "$profile" --headless --norestore --convert-to pdf --outdir "$work/lo" "${decks[@]}" \
  >"$work/lo.out" 2>&1 || fail "LibreOffice did not convert the decks: $(tail -n 5 "$work/lo.out")"

# Per deck painted: its index among the painted decks, its file, its painted width, its slides'
# hidden flags.
/usr/bin/python3 - "$probe_work/decks.json" >"$work/painted.txt" <<'PY'
import json, sys
d = 0
for deck in json.load(open(sys.argv[1])):
    if "left_out" in deck:
        print(f"# {deck['file']}: {deck['left_out']}", file=sys.stderr)
        continue
    cx, cy = deck["size"]
    width = min(1280, int(960 * cx / cy))
    print(d, deck["file"], width, "".join("1" if h else "0" for h in deck["hidden"]))
    d += 1
PY

pairs="$work/pairs.json"
echo "[" >"$pairs"
first=1
while read -r d file width hidden; do
  base="$(basename "${file%.pptx}")"
  pdf="$work/lo/$base.pdf"
  visible=$(tr -cd 0 <<<"$hidden" | wc -c)
  compare=1
  if [ ! -s "$pdf" ]; then
    echo "$base: LibreOffice made no PDF, left out"
    compare=0
  elif [ "$(pdfinfo "$pdf" | awk '/^Pages:/ { print $2 }')" != "$visible" ]; then
    echo "$base: LibreOffice's PDF has $(pdfinfo "$pdf" | awk '/^Pages:/ { print $2 }') pages for $visible shown slides, left out"
    compare=0
  else
    pdftoppm -scale-to-x "$width" -scale-to-y -1 -png "$pdf" "$work/lo/$base"
  fi
  page=0
  for ((s = 0; s < ${#hidden}; s++)); do
    wait_for "$base slide $((s + 1))" "s['deck'] == $d and s['slide'] == $s and s['pictures_ready']"
    if [ "$compare" = 1 ] && [ "${hidden:s:1}" = 0 ]; then
      page=$((page + 1))
      shoot "shown-$d-$s"
      read -r pw ph <<<"$(/usr/bin/python3 -c 'import json, sys; p = json.load(open(sys.argv[1]))["painted"]; print(round(p[2] - p[0]), round(p[3] - p[1]))' "$state")"
      convert "$artifacts/shown-$d-$s.png" -crop "${pw}x${ph}+0+0" +repage "$artifacts/ours-$base-$s.png"
      rm -f "$artifacts/shown-$d-$s.png"
      # pdftoppm numbers pages with as many digits as the last one needs.
      lo="$(ls "$work/lo/$base-"*.png | grep -E -- "-0*$page\.png$" | head -n1)"
      [ -f "$lo" ] || fail "no page $page of $base"
      cp "$lo" "$artifacts/lo-$base-$s.png"
      [ "$first" = 1 ] || echo "," >>"$pairs"
      first=0
      printf '{"deck": "%s", "slide": %d, "ours": "%s", "theirs": "%s"}\n' "$file" "$s" \
        "$artifacts/ours-$base-$s.png" "$artifacts/lo-$base-$s.png" >>"$pairs"
    fi
    : >"$probe_work/next"
  done
done <"$work/painted.txt"
echo "]" >>"$pairs"

/usr/bin/python3 "$(dirname "$0")/slide_similarity.py" "$pairs" "$(dirname "$0")/slide_similarity_floors.json" |
  tee "$artifacts/measures.txt" || fail "the renderer is further from LibreOffice than it was (see above and $artifacts)"
running || fail "the probe ended"
echo "$name: ok"
