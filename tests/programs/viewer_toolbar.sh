#!/usr/bin/env bash
# Under Xvfb: the viewer's toolbar with search open, in Uzbek, Karakalpak, Russian and English
# at 1240×820 and 960×640, in the dark theme and then the light one. At each size and in each
# language no toolbar item lies over another or past the window's edge (from the places the
# probe reports, cut to what each item draws), and a click on every item does what its label
# says (seen in the probe's state): the match arrows step through the matches, the page
# arrows turn pages, zoom, fit width, thumbnails, rotation, copying, opening a file, document
# translation, the "more" menu, side by side, the edit and export menus, recognition,
# questions and translation, and the search button closes and opens search. Then the same over
# a view-only spreadsheet, at both sizes.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=viewer_toolbar
xvfb_tools="python3 soffice"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

start_app "$probe" "$resources" "$probe_work"
wait_for "the document" "s.get('pages') == 3 and len(s['places']) > 0"
focus_window
run_size() {
  local size="$1" theme="$2" w h
  w="${size%x*}" h="${size#*x}"
  xdotool windowsize "$window" "$w" "$h"
  wait_for "the ${size} window" "s['display'] == [$w, $h]"
  touch "$probe_work/$theme"
  wait_for "the $theme theme" "s['dark_mode'] == ('$theme' == 'dark')"
  /usr/bin/python3 "$(dirname "$0")/viewer_toolbar_clicks.py" "$state" "$probe_work" "$window" "$artifacts" \
    "$size-$theme" uz kaa ru en || fail "the toolbar at $size ($theme) failed"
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
echo "$work/cities.ods" >"$probe_work/open.tmp" && mv "$probe_work/open.tmp" "$probe_work/open"
wait_for "the spreadsheet's preview" "s['doc'] == 'cities.ods' and s['view_only'] and s['actions_ready'] and \
  s['pages'] >= 1 and len(s['action_places']) == 6" $((300 * ${OVISTO_TIME_SCALE:-1}))
run_size 1240x820 dark
run_size 960x640 light
echo "$name: ok"
