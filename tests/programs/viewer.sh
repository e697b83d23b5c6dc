#!/usr/bin/env bash
# Under Xvfb: the viewer shows a 12-page LibreOffice PDF handed to the program on its command
# line (one distinct word as each page's heading); the Right key turns to the second page,
# Ctrl+F with the last page's word goes there (the status bar reads "12-sahifa" in the default Uzbek), and "copy page text" puts that page's
# words (as pdftotext reads them) on the clipboard. Tesseract reads the screenshots.
set -euo pipefail
app="$1"
artifacts="$2"
name=viewer
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
command -v xclip >/dev/null || fail "xclip is missing (scripts/deps.sh installs it)"

heads=(Alpha Bravo Charlie Delta Echo Foxtrot Golf Hotel India Juliett Kilo Lima)
html="<html><head><meta charset=\"utf-8\"></head><body>"
for i in "${!heads[@]}"; do
  html+="<h1 style=\"page-break-before:always;font-size:60px\">${heads[$i]}</h1>"
  html+="<p style=\"font-size:20px\">Page $((i + 1)) of the viewer sample, word ${heads[$i],,}.</p>"
done
html+="</body></html>"
printf '%s' "$html" >"$work/book.html"
soffice "-env:UserInstallation=file://$work/lo" --headless --norestore --convert-to pdf:writer_web_pdf_Export \
  --outdir "$work" "$work/book.html" >/dev/null 2>&1 || fail "LibreOffice made no PDF"
[ "$(pdfinfo "$work/book.pdf" | awk '/^Pages:/ { print $2 }')" = 12 ] || fail "the sample does not have 12 pages"

has_words() {
  local shot="$1" all
  shift
  all="$(words "$shot" | awk '{ print $5 }' | tr '\n' ' ')"
  for w in "$@"; do case " $all " in *" $w"*) ;; *) return 1 ;; esac; done
}
read_back() { words "$1" | awk '{ print $5 }' | tr '\n' ' '; }
# Held for a moment: the toolkit reads the key state once a frame, so a press and release
# that fall into one frame would not be seen.
press() { xdotool keydown "$1"; sleep 0.25; xdotool keyup "$1"; sleep 0.25; }

"$app" "$work/book.pdf" >"$work/app.out" 2>&1 &
app_pid=$!
timeout 30 xdotool search --sync --classname ovisto-desktop >/dev/null || fail "no window"
window="$(xdotool search --classname ovisto-desktop | head -n1)"
shoot_until first has_words Alpha || fail "the first page reads: $(read_back first)"

xdotool mousemove 700 450
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" || true
press Right
shoot_until second has_words Bravo || fail "after Right the view reads: $(read_back second)"

press ctrl+f
xdotool type --delay 50 "lima"
press Return
shoot_until search has_words 12-sahifa || fail "after the search the view reads: $(read_back search)"

# "Copy page text": the zoom value (a word ending in %, the toolbar's one is the topmost) is
# a 52-point button; from its centre the cluster runs zoom in and fit width (34 each), a
# separator (9), rotate and copy, 4 points apart: copy's centre is 174 points to the right.
# The words of a text, one of each, in order: anything but letters, digits and stops separates.
word_set() { tr -cs '[:alnum:].,' '\n' | sed '/^$/d' | sort -u | tr '\n' ' '; }
expected="$(pdftotext -f 12 -l 12 "$work/book.pdf" - | word_set)"
read -r left top width height < <(words search | awk '$5 ~ /%$/ { print $1, $2, $3, $4 }' | sort -n -k2 | head -n1) ||
  fail "no zoom value in the toolbar: $(read_back search)"
x=$(( ${left%.*} + ${width%.*} / 2 + 174 ))
y=$(( ${top%.*} + ${height%.*} / 2 ))
xdotool mousemove "$x" "$y" click 1
copied=""
for _ in $(seq 1 20); do
  sleep 0.5
  copied="$(xclip -selection clipboard -o 2>/dev/null | word_set || true)"
  [ "$copied" = "$expected" ] && break
done
[ "$copied" = "$expected" ] || fail "the clipboard holds \"$copied\", pdftotext reads \"$expected\""
echo "$name: ok"
