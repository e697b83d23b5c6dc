#!/usr/bin/env bash
# Under Xvfb: the viewer's toolbar with search open, in Uzbek, Karakalpak, Russian and English
# at 1240×820 and 960×640, in the dark theme and then the light one. At each size and in each
# language no toolbar item lies over another or past the window's edge (from the places the
# probe reports, cut to what each item draws), and a click on every item does what its label
# says (seen in the probe's state): the match arrows step through the matches, the page
# arrows turn pages, zoom, fit width, thumbnails, rotation, copying, opening a file, document
# translation, the "more" menu, side by side, the edit and export menus, recognition,
# questions and translation, and the search button closes and opens search; Escape closes the
# edit, export and "more" menus and leaves the search bar behind them open. Then the same over
# a view-only spreadsheet at both sizes, and at 960×640, each once dark and once light, over a
# photo, a two-page DjVu with a text layer, and a DOCX, an ODT and an XLSX opened through the
# viewer's open button: those go to the office editor, whose toolbar is checked the same way,
# Save (the file is written, nothing left asking) and Print (one PDF reaches the printing
# system) among its items. The XLSX opens in the sheet editor, whose toolbar is checked the same
# way in every language, dark and light, at both sizes (a typed cell undone and redone first).
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=viewer_toolbar
xvfb_tools="python3 soffice convert cjb2 djvm djvused"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

start_app "$probe" "$resources" "$probe_work"
wait_for "the document" "s.get('pages') == 3 and len(s['places']) > 0"
focus_window
# run_size SIZE THEME [--editor FILE] [LANG...]: every language unless some are named.
run_size() {
  local size="$1" theme="$2" w h editor=()
  shift 2
  if [ "${1:-}" = --editor ]; then editor=(--editor "$2"); shift 2; fi
  local langs=("$@")
  [ ${#langs[@]} -gt 0 ] || langs=(uz kaa ru en)
  w="${size%x*}" h="${size#*x}"
  xdotool windowsize "$window" "$w" "$h"
  wait_for "the ${size} window" "s['display'] == [$w, $h]"
  touch "$probe_work/$theme"
  wait_for "the $theme theme" "s['dark_mode'] == ('$theme' == 'dark')"
  /usr/bin/python3 "$(dirname "$0")/viewer_toolbar_clicks.py" "$state" "$probe_work" "$window" "$artifacts" \
    "$size-$theme" "${editor[@]}" "${langs[@]}" || fail "the toolbar at $size ($theme) failed"
}
run_size 1240x820 dark
run_size 960x640 dark
run_size 960x640 light
run_size 1240x820 light

# A view-only document: a spreadsheet LibreOffice writes, previewed (no search; "View only" and
# "Translate document" in the left group).
printf 'City,Population\nNukus,329000\nTashkent,3040000\n' >"$work/cities.csv"
timeout 180 soffice "-env:UserInstallation=file://$work/lo" --headless --norestore --convert-to ods \
  --outdir "$work" "$work/cities.csv" >/dev/null 2>&1 || fail "LibreOffice made no spreadsheet"
[ -f "$work/cities.ods" ] || fail "LibreOffice made no spreadsheet"
put_request open "$work/cities.ods"
wait_for "the spreadsheet's preview" "s['doc'] == 'cities.ods' and s['view_only'] and s['actions_ready'] and \
  s['pages'] >= 1 and len(s['action_places']) == 6" $((300 * ${OVISTO_TIME_SCALE:-1}))
run_size 1240x820 dark
run_size 960x640 light

# The other kinds a user opens. A photo ImageMagick paints; a two-page DjVu from djvulibre
# with the word the copy looks for in its first page's text layer; a DOCX and an ODT that
# LibreOffice writes from one RTF, and an XLSX it writes from the cities.
convert -size 900x600 gradient:'#8aa4c8'-'#f2d28a' -fill '#40506a' -draw 'rectangle 120,140 520,420' \
  "$work/photo.jpg" || fail "ImageMagick made no photo"
for n in 1 2; do
  convert -size 1275x1650 xc:white -fill black -draw "rectangle 150,$((150 * n)) 1100,$((150 * n + 60))" \
    "$work/page$n.pbm" || fail "ImageMagick made no page"
  cjb2 "$work/page$n.pbm" "$work/page$n.djvu" || fail "cjb2 made no page"
done
djvm -c "$work/cities.djvu" "$work/page1.djvu" "$work/page2.djvu" || fail "djvm made no document"
printf '(page 0 0 1275 1650 (line 150 1440 1100 1500 (word 150 1440 600 1500 "Nukus") (word 650 1440 1100 1500 "city")))\n' \
  >"$work/page1.txt"
djvused "$work/cities.djvu" -e "select 1; set-txt $work/page1.txt" -s || fail "djvused set no text layer"
printf '{\\rtf1\\ansi Nukus is a city on the {\\b Amu Darya}.\\par Its population grows.\\par}\n' >"$work/letter.rtf"
for target in "docx:MS Word 2007 XML" odt; do
  timeout 180 soffice "-env:UserInstallation=file://$work/lo" --headless --norestore --convert-to "$target" \
    --outdir "$work" "$work/letter.rtf" >/dev/null 2>&1 || fail "LibreOffice made no ${target%%:*}"
done
timeout 180 soffice "-env:UserInstallation=file://$work/lo" --headless --norestore --convert-to xlsx \
  --outdir "$work" "$work/cities.csv" >/dev/null 2>&1 || fail "LibreOffice made no workbook"
for f in letter.docx letter.odt cities.xlsx; do [ -f "$work/$f" ] || fail "LibreOffice made no $f"; done

open_in_viewer() {
  local file="$1" pages="$2"
  put_request open "$work/$file"
  wait_for "$file in the viewer" "s['route'] == 'viewer' and s['doc'] == '$file' and s['actions_ready'] and \
    s['pages'] == $pages and len(s['action_places']) == 6" $((300 * ${OVISTO_TIME_SCALE:-1}))
}
open_in_viewer photo.jpg 1
run_size 960x640 dark uz
run_size 960x640 light en
open_in_viewer cities.djvu 2
run_size 960x640 dark kaa
run_size 960x640 light ru
run_size 960x640 dark --editor "$work/letter.docx" ru
run_size 960x640 light --editor "$work/letter.docx" uz
run_size 960x640 dark --editor "$work/letter.odt" en
run_size 960x640 light --editor "$work/letter.odt" kaa
# The workbook in the sheet editor in every language, dark and light, at both sizes.
run_size 960x640 light --editor "$work/cities.xlsx"
run_size 960x640 dark --editor "$work/cities.xlsx"
run_size 1240x820 dark --editor "$work/cities.xlsx"
run_size 1240x820 light --editor "$work/cities.xlsx"
echo "$name: ok"
