#!/usr/bin/env bash
# Under Xvfb: the window comes back where it was at the last quit while that place still
# fits the screen, and a place that no longer fits (off the screen) gives the first run's
# centred window. Moving and resizing, then quitting, stores the new place.
set -euo pipefail
app="$1"
name=window_place
xvfb_size=1600x1000
xvfb_tools=""
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

ui_file="$XDG_CONFIG_HOME/ovisto-desktop/ui_state.toml"
mkdir -p "$(dirname "$ui_file")"
stored() { printf '[window]\nx = %s\ny = %s\nwidth = %s\nheight = %s\n' "$@" >"$ui_file"; }
# The window's place as "X,Y WxH", in `place`.
read_place() {
  running || fail "the app died"
  place="$(xdotool getwindowgeometry "$window" 2>/dev/null |
    awk '/Position:/ { split($2, p, ","); x = p[1]; y = p[2] } /Geometry:/ { g = $2 } END { print x "," y " " g }')"
}
at_place() { read_place; [ "$place" = "$1" ]; }
quit_app() {
  kill -TERM "$app_pid"
  retry "$step_seconds" ended || fail "SIGTERM did not close the window"
  wait "$app_pid" || fail "the app exited with $?"
  app_pid=""
}
fail_context() { echo "place: ${place:-}"; [ -f "$ui_file" ] && cat "$ui_file"; }

# A stored place that fits comes back as it was.
stored 130 90 1000 680
start_app "$app"
wait_until "the stored place 130,90 1000x680" at_place "130,90 1000x680"

# Moved and resized by the user, then quit: the new place is kept.
xdotool windowsize "$window" 1100 720
xdotool windowmove "$window" 60 40
wait_until "the window moved to 60,40 1100x720" at_place "60,40 1100x720"
quit_app
grep -q '^\[window\]' "$ui_file" || fail "no window place was stored"
for line in "x = 60" "y = 40" "width = 1100" "height = 720"; do
  grep -qx "$line" "$ui_file" || fail "the stored place lacks \"$line\""
done
start_app "$app"
wait_until "the place stored at quit" at_place "60,40 1100x720"
quit_app

# Partly off the screen (a monitor that is gone): the first run's size, centred.
stored 1200 90 1000 680
start_app "$app"
wait_until "the centred first window" at_place "180,90 1240x820"
quit_app
echo "window_place: ok"
