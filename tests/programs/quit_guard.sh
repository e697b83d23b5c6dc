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

start_app "$probe" run "$resources" "$probe_work"
# Once a frame is drawn, start-up (which reads the recovery copies) is over.
wait_for "the home page" "s['route'] == 'home' and not s['quit_dialog']"
# An earlier process leaves its copy while this one runs (the prompt reads them only at start).
"$probe" seed || fail "seeding failed"
[ "$(manifests | wc -l)" = 2 ] || fail "expected two recovery copies, found: $(manifests)"
shoot 1-running

"$wm_close" "$window" || fail "close request not sent"
wait_for "the quit dialog" "s['quit_dialog'] and s['close_requests'] == 1 and s['dialog']"
running || fail "the window closed despite unsaved work"
# The dialog is read alone, enlarged: over the dimmed page its small texts read poorly.
dialog_crop() {
  /usr/bin/python3 -c 'import json,sys; x, y, w, h = json.load(open(sys.argv[1]))["dialog"]; print(f"{w + 8}x{h + 8}+{max(x - 4, 0)}+{max(y - 4, 0)}")' "$state"
}
ocr_crop="$(dialog_crop)"
# Thresholded, so the title bar's outline does not swallow its title.
ocr_prep="-colorspace gray -threshold 60%" ocr_scale=3 shoot_until 2-close-requested has_word "Unsaved" || fail "the quit dialog does not read: $(all_words 2-close-requested)"

# Real input through XTEST (events sent to a window are synthetic and ignored).
xdotool mousemove 900 600
focus_window
press Escape
wait_for "the dialog closed by Escape" "not s['quit_dialog'] and not s['dialog']"
ocr_crop=""
running || fail "Escape closed the window"
[ "$(manifests | wc -l)" = 2 ] || fail "Escape removed recovery copies"
shoot 3-after-escape

"$wm_close" "$window" || fail "close request not sent"
wait_for "the quit dialog on the second close request" "s['quit_dialog'] and s['close_requests'] == 2 and s['dialog']"
# The button is the lowest "Quit" (the hint above it asks "Quit anyway?").
ocr_crop="$(dialog_crop)"
ocr_prep="-colorspace gray -threshold 60%" ocr_scale=3 word_match=exact click_word_when 4-asked-again Quit bottom
retry "$step_seconds" ended || { shoot 5-not-closed; fail "\"Quit\" did not close the window"; }
wait "$app_pid" || fail "the app did not end cleanly"
app_pid=""
grep -q "quit_probe: closed" "$work/app.out" || fail "the app did not end through its window"
left_over="$(manifests)"
[ "$(printf '%s\n' "$left_over" | grep -c .)" = 1 ] || fail "expected one recovery copy left, found: $left_over"
grep -q 'earlier' "$left_over" || fail "the remaining copy is not the earlier process's: $(cat "$left_over")"
echo "quit_guard: ok (screenshots in $artifacts)"
