#!/usr/bin/env bash
# Under Xvfb: the viewer's side-by-side panel. A two-page LibreOffice PDF: "Side by side"
# clicked, the first page's text shows and its translation (the loopback service answers in
# capitals) arrives at least 600 ms after the page settled; the second page, then back to the
# first, which asks the service nothing new. Then an image-only PDF (img2pdf of a rendered
# sentence): the recognition offer with the language step.
# Tesseract reads the screenshots.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
tessdata="${4:-/usr/share/tesseract-ocr/5/tessdata}"
name=viewer_panel
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
[ -f "$tessdata/eng.traineddata" ] || fail "no eng.traineddata in $tessdata (scripts/deps.sh installs it)"
command -v img2pdf >/dev/null || fail "img2pdf is missing (scripts/deps.sh installs it)"

html="<html><head><meta charset=\"utf-8\"></head><body>"
html+="<h1 style=\"font-size:40px\">Alpha harbour</h1><p style=\"font-size:20px\">Ships wait in the quiet harbour.</p>"
html+="<h1 style=\"page-break-before:always;font-size:40px\">Bravo meadow</h1><p style=\"font-size:20px\">Horses run across the meadow.</p>"
html+="</body></html>"
printf '%s' "$html" >"$work/book.html"
soffice "-env:UserInstallation=file://$work/lo" --headless --norestore --convert-to pdf:writer_web_pdf_Export \
  --outdir "$work" "$work/book.html" >/dev/null 2>&1 || fail "LibreOffice made no PDF"
[ "$(pdfinfo "$work/book.pdf" | awk '/^Pages:/ { print $2 }')" = 2 ] || fail "the sample does not have 2 pages"
/usr/bin/convert -density 300 -units PixelsPerInch -background white -fill black -font DejaVu-Serif -pointsize 16 \
  -size 2000x "caption:The quick brown fox jumps over the lazy dog near the river bank." \
  -bordercolor white -border 100 -colorspace Gray -depth 8 "$work/scan.png" || fail "no scan image"
img2pdf "$work/scan.png" -o "$work/scan.pdf" || fail "img2pdf made no PDF"

start_app "$probe" "$resources" "$probe_work" "$tessdata" "$work/book.pdf"
wait_for "the document" "s.get('loaded') and s.get('doc') == 'book.pdf'"
# The page is a picture: tesseract reads its words (at 150 %), the probe tells the controls'.
words_from=both shoot_until opened has_words Side Alpha || fail "the viewer reads: $(all_words opened)"
# The button's words may read as one ("Sidebyside" beside an outlined field): its first word
# begins the match.
click_word opened Side first
wait_for "side by side" "s.get('side')"
xdotool mousemove 500 450  # the button's tooltip away from the panel

# The first page: its text, then its translation, sent no sooner than 600 ms after it settled.
wait_for "the first translation" "s.get('cached', 0) >= 1 and s.get('page') == 0"
words_from=both shoot_until side-by-side has_words Original Translation Alpha ALPHA HARBOUR ||
  fail "the side panel reads: $(all_words side-by-side)"
delay="$(state_field delay_ms)"
[ "$delay" != None ] && [ "$delay" -ge 600 ] || fail "the translation went out $delay ms after the page settled"

# The second page, then back: the first page's translation comes from the panel's store.
xdotool mousemove 500 450
focus_window
press Right
wait_for "the second page translated" "s.get('page') == 1 and s.get('cached', 0) >= 2 and not s.get('translating')"
words_from=both shoot_until second has_words BRAVO MEADOW || fail "the second page reads: $(all_words second)"
sent="$(state_field requests)"
press Left
wait_for "the first page again" "s.get('page') == 0"
words_from=both shoot_until back has_words ALPHA HARBOUR || fail "back on the first page: $(all_words back)"
# Past the settle delay (600 ms) with frames drawn all along, nothing new went out.
wait_frames 15
wait_for "no new job" "s.get('requests') == $sent and not s.get('translating') and not s.get('text_job') and s.get('texts') == 2"

# An image-only PDF: the offer and the language step.
put_request open "$work/scan.pdf"
wait_for "the scan" "s.get('doc') == 'scan.pdf' and s.get('loaded') and s.get('view') == 'no_text'"
shoot_until ocr-offer has_words Recognize Which Karakalpak || fail "the offer reads: $(all_words ocr-offer)"
echo "$name: ok"
