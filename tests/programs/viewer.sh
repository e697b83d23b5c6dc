#!/usr/bin/env bash
# Under Xvfb: the viewer shows a picture handed to the program on its command line, then the
# files of later launches: three DjVu pages; a 12-page LibreOffice PDF (one distinct word as
# each page's heading), where the Right key turns to the second page, Ctrl+F with the last
# page's word goes there (the status bar reads "12-sahifa" in the default Uzbek) and "copy
# page text" puts that page's words (as pdftotext reads them) on the clipboard; a
# password-protected PDF; an OpenDocument workbook. Tesseract reads the screenshots.
set -euo pipefail
app="$1"
artifacts="$2"
name=viewer
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
command -v xclip >/dev/null || fail "xclip is missing (scripts/deps.sh installs it)"
# No advertisements: the side panel then takes no room, and the toolbar is whole at this
# width (its copy button is clicked below).
mkdir -p "$XDG_CONFIG_HOME/ovisto-desktop"
printf '[ads]\nfree_mode = "none"\n' >"$XDG_CONFIG_HOME/ovisto-desktop/settings.toml"

# LibreOffice makes the PDF and the workbook meanwhile, each with a profile of its own: on a
# loaded machine its start takes longest.
heads=(Alpha Bravo Charlie Delta Echo Foxtrot Golf Hotel India Juliett Kilo Lima)
html="<html><head><meta charset=\"utf-8\"></head><body>"
for i in "${!heads[@]}"; do
  html+="<h1 style=\"page-break-before:always;font-size:60px\">${heads[$i]}</h1>"
  html+="<p style=\"font-size:20px\">Page $((i + 1)) of the viewer sample, word ${heads[$i],,}.</p>"
done
html+="</body></html>"
printf '%s' "$html" >"$work/book.html"
soffice "-env:UserInstallation=file://$work/lo" --headless --norestore --convert-to pdf:writer_web_pdf_Export \
  --outdir "$work" "$work/book.html" >/dev/null 2>&1 &
pdf_pid=$!
printf 'fruit,count\nApples,3\nPears,5\n' >"$work/table.csv"
soffice "-env:UserInstallation=file://$work/lo-ods" --headless --norestore --convert-to ods --outdir "$work" \
  "$work/table.csv" >/dev/null 2>&1 &
ods_pid=$!
helper_pids="$pdf_pid $ods_pid"

read_back() { all_words "$1"; }
# Later files reach the running program through a second launch, as from a file manager.
open_file() { timeout "$step_seconds" "$app" "$1" >>"$work/second.out" 2>&1 || fail "the launch with $1 failed"; }

# The program writes no state to wait on: each key is held 0.2 s (below the toolkit's key
# repeat delay, so it never counts twice) and its effect judged on screenshots. A press that
# no frame saw (a frame took longer than the hold) leaves the screen as it was: then it is
# pressed again, up to three times.
press_until() {  # KEYS SHOT BEFORE-WORD JUDGE-WORDS...
  local combo="$1" shot="$2" before="$3"
  shift 3
  for _ in 1 2 3; do
    press "$combo"
    shoot_seconds=20 shoot_until "$shot" has_words "$@" && return 0
    has_words "$shot" "$before" || return 1
  done
  return 1
}

# --- a picture on the command line: a 1200 × 900 picture is one page of 900 × 675 points
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf  # fonts-dejavu-core
convert -size 1200x900 xc:white -font "$font" -fill black -pointsize 120 -draw "text 100,450 'Picture'" "$work/photo.png"
start_app "$app" "$work/photo.png"
shoot_until photo has_words Picture || fail "the picture reads: $(read_back photo)"

# --- three DjVu pages made by c44 and djvm (the thumbnails show the second and third). The
# thumbnails are 120 px wide, a tenth of the page: letters 220 px high there have capitals of
# 15 px, which tesseract reads on any machine (at 150 px they were 10 px).
for i in 1 2 3; do
  convert -size 1275x1650 xc:white -font "$font" -fill black -pointsize 220 -draw "text 150,500 'Scan$i'" "$work/scan$i.pgm"
  c44 -dpi 150 "$work/scan$i.pgm" "$work/scan$i.djvu" >/dev/null
done
djvm -c "$work/book.djvu" "$work/scan1.djvu" "$work/scan2.djvu" "$work/scan3.djvu"
open_file "$work/book.djvu"
shoot_until djvu has_words Scan2 Scan3 || fail "the DjVu reads: $(read_back djvu)"

# --- the 12-page PDF: pages, keys, search and the clipboard
wait "$pdf_pid" || fail "LibreOffice made no PDF"
[ "$(pdfinfo "$work/book.pdf" | awk '/^Pages:/ { print $2 }')" = 12 ] || fail "the sample does not have 12 pages"
open_file "$work/book.pdf"
shoot_until first has_words Alpha || fail "the first page reads: $(read_back first)"

xdotool mousemove 700 450
focus_window
press_until Right second Alpha Bravo || fail "after Right the view reads: $(read_back second)"

# The search field: opened by Ctrl+F, emptied by Ctrl+A and typing, searched by Enter.
searched=""
for _ in 1 2 3; do
  press ctrl+f
  press ctrl+a
  xdotool type --delay 50 "lima"
  press Return
  shoot_seconds=30 shoot_until search has_words 12-sahifa && { searched=1; break; }
done
[ -n "$searched" ] || fail "after the search the view reads: $(read_back search)"

# "Copy page text": the zoom value (a word ending in %, the toolbar's one is the topmost) is
# a 52-point button; from its centre the cluster runs zoom in and fit width (34 each), a
# separator (9), rotate and copy, 4 points apart: copy's centre is 174 points to the right.
# The words of a text, one of each, in order: anything but letters, digits and stops separates.
word_set() { tr -cs '[:alnum:].,' '\n' | sed '/^$/d' | sort -u | tr '\n' ' '; }
expected="$(pdftotext -f 12 -l 12 "$work/book.pdf" - | word_set)"
# At this width the open search bar takes the zoom group's room (the group waits in the
# toolbar's "more" menu): closed again, the toolbar is whole.
# The boxed zoom value reads whole only once its outline is thresholded away.
zoom_in_toolbar() { ocr_prep="-colorspace gray -threshold 60%" words "$1" | awk '$5 ~ /%$/ && $2 < 200 { found = 1 } END { exit !found }'; }
press Escape
press Escape
shoot_until copying zoom_in_toolbar || fail "the zoom group did not come back: $(read_back copying)"
read -r left top width height < <(ocr_prep="-colorspace gray -threshold 60%" words copying | awk '$5 ~ /%$/ { print $1, $2, $3, $4 }' | sort -n -k2 | head -n1 | grep .) ||
  fail "no zoom value in the toolbar: $(read_back search)"
x=$(( ${left%.*} + ${width%.*} / 2 + 174 ))
y=$(( ${top%.*} + ${height%.*} / 2 ))
copied=""
# Clicked again (copying twice changes nothing) while the clipboard stays empty.
clipboard_holds_page() {
  copied="$(xclip -selection clipboard -o 2>/dev/null | word_set || true)"
  [ "$copied" = "$expected" ]
}
for _ in 1 2 3 4 5; do
  click_at "$x" "$y"
  retry 10 clipboard_holds_page && break
done
[ "$copied" = "$expected" ] || fail "the clipboard holds \"$copied\", pdftotext reads \"$expected\""

# --- a password-protected PDF: the card shows the file's name and the engine's error
qpdf --encrypt secret owner 256 -- "$work/book.pdf" "$work/locked.pdf"
open_file "$work/locked.pdf"
shoot_until locked has_words locked.pdf Nimadir || fail "the locked file's card reads: $(read_back locked)"

# --- an OpenDocument workbook (the shell gives Office Open XML workbooks to the editor),
# shown as a view-only preview of LibreOffice's PDF
wait "$ods_pid" || fail "LibreOffice made no workbook"
open_file "$work/table.ods"
shoot_until ods has_words Apples || fail "the workbook reads: $(read_back ods)"
echo "$name: ok"
