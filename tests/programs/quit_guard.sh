#!/usr/bin/env bash
# Under Xvfb: closing the window while a screen has unsaved work brings up the quit
# dialog; Escape keeps the window; "Quit" closes it and removes this session's recovery
# copies while an earlier process's copy stays. Screenshots stay in the artifact folder.
set -euo pipefail
probe="$1"
wm_close="$2"
artifacts="$3"
resources="$4"
name=quit_guard
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

manifests() { find "$XDG_DATA_HOME" -path '*recovery*' -name '*.toml' | sort; }
has_word() { words "$1" | awk -v w="$2" '$5 == w { found = 1 } END { exit !found }'; }
# The home page is drawn and no quit dialog is over it.
without_dialog() { has_word "$1" "Home" && ! has_word "$1" "Unsaved"; }

"$probe" run "$resources" >"$work/app.out" 2>&1 &
app_pid=$!
timeout 20 xdotool search --sync --classname ovisto-desktop >/dev/null 2>&1 || fail "no window"
window="$(xdotool search --classname ovisto-desktop | head -n1)"
# Once the first frame is drawn, start-up (which reads the recovery copies) is over.
shoot_until 1-running has_word "Home" || fail "the home page is not drawn"
# An earlier process leaves its copy while this one runs (the prompt reads them only at start).
"$probe" seed || fail "seeding failed"
[ "$(manifests | wc -l)" = 2 ] || fail "expected two recovery copies, found: $(manifests)"
has_word 1-running "Unsaved" && fail "the quit dialog is up before any close"

"$wm_close" "$window" || fail "close request not sent"
shoot_until 2-close-requested has_word "Unsaved" || {
  kill -0 "$app_pid" 2>/dev/null || fail "the window closed despite unsaved work"
  fail "no quit dialog after the close request: $(words 2-close-requested | tr '\n' ' ')"
}
kill -0 "$app_pid" 2>/dev/null || fail "the window closed despite unsaved work"

# Real input through XTEST (events sent to a window are synthetic and ignored).
xdotool mousemove 900 600
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" || true
xdotool key Escape
shoot_until 3-after-escape without_dialog || fail "the quit dialog stayed after Escape"
kill -0 "$app_pid" 2>/dev/null || fail "Escape closed the window"
[ "$(manifests | wc -l)" = 2 ] || fail "Escape removed recovery copies"

"$wm_close" "$window" || fail "close request not sent"
shoot_until 4-asked-again has_word "Unsaved" || fail "no quit dialog on the second close request"
# The button is the lowest "Quit" (the hint above it asks "Quit anyway?").
box="$(words 4-asked-again | awk '$5 == "Quit" && $2 >= best { best = $2; line = $0 } END { print line }')"
[ -n "$box" ] || fail "no Quit button on the dialog: $(words 4-asked-again | tr '\n' ' ')"
read -r left top width height _ <<<"$box"
x=$(awk -v l="$left" -v w="$width" 'BEGIN { printf "%d", l + w / 2 }')
y=$(awk -v t="$top" -v h="$height" 'BEGIN { printf "%d", t + h / 2 }')
xdotool mousemove "$x" "$y" click 1
for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && { shoot 5-not-closed; fail "\"Quit\" did not close the window"; }
wait "$app_pid" || fail "the app did not end cleanly"
app_pid=""
grep -q "quit_probe: closed" "$work/app.out" || fail "the app did not end through its window"
left_over="$(manifests)"
[ "$(printf '%s\n' "$left_over" | grep -c .)" = 1 ] || fail "expected one recovery copy left, found: $left_over"
grep -q 'earlier' "$left_over" || fail "the remaining copy is not the earlier process's: $(cat "$left_over")"
echo "quit_guard: ok (screenshots in $artifacts)"
