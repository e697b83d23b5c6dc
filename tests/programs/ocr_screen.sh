#!/usr/bin/env bash
# Under Xvfb: the recognition screen over a three-page PDF (pictures of Uzbek and Russian text
# around a page with its own text), with Debian's tessdata served on loopback. The empty card,
# the language panel with the text-layer notice, Start clicked like a user, pages streaming in
# while "Recognizing page" shows, the result checked against the sources (character error
# rate at most 1 %, apostrophes folded), typing marks the page edited with "Unsaved edits",
# the result in both themes, and closing the window brings the quit dialog.
set -euo pipefail
probe="$1"
wm_close="$2"
artifacts="$3"
resources="$4"
tessdata="${5:-/usr/share/tesseract-ocr/5/tessdata}"
name=ocr_screen
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
for code in eng rus uzb; do
  [ -f "$tessdata/$code.traineddata" ] || fail "no $code.traineddata in $tessdata (scripts/deps.sh installs it)"
done

start_app "$probe" "$resources" "$probe_work" "$tessdata"
xdotool mousemove 1200 800
wait_for "the empty screen" "s['phase'] == 'empty'"
shoot_until 1-empty has_any_case Recognize Open || fail "the empty card reads: $(all_words 1-empty)"

touch "$probe_work/open"
wait_for "the language panel" "s['phase'] == 'languages'"
touch "$probe_work/choose"
wait_for "the chosen languages" "s['chosen'] == ['uzb', 'rus', 'eng']"
shoot_until 2-languages has_any_case Which those again || fail "the language panel reads: $(all_words 2-languages)"

# The start button by its caption where tesseract reads it (dark text on the light accent it
# often misses); Enter, which the panel also takes as start, where it does not. Both wait
# for the probe's frames: a start that went unseen is tried again, one that was seen ends
# the phase.
focus_window
for attempt in 1 2 3 4 5; do
  if word_match=any_case word_box 2-languages Start bottom; then
    box_centre
    click_at "$x" "$y"
  else
    press Return
  fi
  wait_frames 3
  /usr/bin/python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1]))["phase"] == "languages")' "$state" && break
  shoot "2-languages-retry-$attempt"
done
wait_for "the run" "s['phase'] in ('running', 'done')"
shoot_seconds=30 shoot_until 3-run has_any_case Recognizing ||
  /usr/bin/python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1]))["phase"] != "done")' "$state" ||
  fail "the running screen reads: $(all_words 3-run)"
# Recognition takes a while on a loaded machine: up to five minutes (scaled).
wait_for "the recognised pages" "s['phase'] == 'done'" $((300 * ${OVISTO_TIME_SCALE:-1}))
"$(dirname "$0")/recognised_pages.py" "$state" "$probe_work/sources.json" ocr,layer,ocr 0:uzb 2:rus ||
  fail "recognised pages differ from their sources"
shoot_until 4-result-dark has_any_case Page || fail "the result reads: $(all_words 4-result-dark)"

# Typing into the first page marks it edited and the document unsaved: the click lands at the
# end of a word of its text (the text pane stands right of the page preview).
click_word_end() {
  word_box "$1" Respublikasi right || return 1
  local left top width height
  read -r left top width height _ <<<"$box"
  click_at "$(awk -v l="$left" -v w="$width" 'BEGIN { printf "%d", l + w }')" \
           "$(awk -v t="$top" -v h="$height" 'BEGIN { printf "%d", t + h / 2 }')"
}
shoot_until 4-result-dark word_box Respublikasi right || fail "no page text on 4-result-dark: $(all_words 4-result-dark)"
click_word_end 4-result-dark
xdotool type --delay 60 "xyz"
wait_for "the edit" "s['unsaved'] and s['pages'][0]['edited']"
shoot 5-edited
xdotool mousemove 1200 800
touch "$probe_work/light"
wait_for "the light theme" "not s['dark_mode']"
shoot 6-result-light

"$wm_close" "$window" || fail "close request not sent"
wait_for "the quit dialog" "s['quit_dialog']"
shoot 7-quit-guard
running || fail "the window closed despite unsaved edits"
echo "$name: ok"
