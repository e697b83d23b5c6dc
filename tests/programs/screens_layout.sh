#!/usr/bin/env bash
# Under Xvfb: every screen the rail and its tabs lead to, in Uzbek, Karakalpak, Russian and
# English, dark and light, at 1240×820 and 960×640, one program for the whole run. For each,
# every item the toolkit laid out in one frame (controls, texts, child windows) is checked: no
# two controls of one panel lie over each other, and none is cut off by its panel or the window
# where the panel has no scroll bar that way. A screenshot of each stays in the artifacts.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=screens_layout
xvfb_tools="python3"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

start_app "$probe" "$resources" "$probe_work"
wait_for "the first frame" "s['route'] == 'home'"
# The probe's stand-in for the toolkit's item registration is called through the application
# library's symbol table; a library linked to call its own directly would leave it unseen.
wait_for "the frame's items" "s['items_seen']" 30
focus_window
for size in 1240x820 960x640; do
  w="${size%x*}" h="${size#*x}"
  xdotool windowsize "$window" "$w" "$h"
  wait_for "the ${size} window" "s['display'] == [$w, $h]"
  /usr/bin/python3 "$(dirname "$0")/screens_layout_check.py" "$state" "$probe_work" "$window" "$artifacts" "$size" ||
    fail "the screens at $size failed"
done
echo "$name: ok"
