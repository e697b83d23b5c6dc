#!/usr/bin/env bash
# Under Xvfb: the plain-text editor at zoom 2 in the shell's window. Uzbek Latin and Russian
# lines are typed with xdotool, the last word selected with Shift+Left, cut and pasted back;
# the text engine paints the text in the body (the probe's state tells), and tesseract
# (uzb+rus) reads it back, drawn at 200 %, with at most 1% of characters wrong; Ctrl+Z undoes
# the paste. Ctrl+F opens the find bar: "(" as a regular expression shows "Invalid pattern",
# Enter and Shift+Enter step through the hits, Escape closes it and Ctrl+F shows the last
# query again. The screenshots stay.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=plain_editor
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

uz="Oʻzbekiston Respublikasi poytaxti Toshkent shahri"
ru="Съешь же ещё этих мягких французских булок"
export want_text="$uz"$'\n'"$ru"
export want_cut="$uz"$'\n'"${ru% *} "

# Types into a field one character at a time, each seen in the field before the next. xdotool
# maps a letter missing from the keyboard map onto a spare key for its press and maps it back
# after the delay; a window that reads the map after that sees no letter, so the delay is long
# and a letter that still does not arrive is typed again (never twice: the next try waits
# until the frames show none).
# `type_text FIELD TEXT` with the field's text so far in `typed`.
export typed=""
field_is() {
  /usr/bin/python3 -c '
import json, os, sys
sys.exit(0 if json.load(open(sys.argv[1]))[sys.argv[2]] == os.environ["typed"] else 1)' "$state" "$1" 2>/dev/null
}
type_text() {
  local field="$1" text="$2" i try
  for ((i = 0; i < ${#text}; i++)); do
    typed+="${text:i:1}"
    for try in 1 2 3 4 5; do
      xdotool type --delay 250 "${text:i:1}"
      wait_frames 3
      retry 2 field_is "$field" && break
      [ "$try" -lt 5 ] || fail "\"${text:i:1}\" did not reach the $field"
    done
  done
}

start_app "$probe" "$resources" "$probe_work"
wait_for "the editor" "s['zoom'] == 2 and s['selection'] == [0, 0] and s['body_rect'][3] > 0"
focus_window
type_text text "$uz"
press Return
typed+=$'\n'
wait_for "the new line" "s['text'] == os.environ['typed']"
type_text text "$ru"
wait_for "the typed text" "s['text'] == os.environ['want_text']"
shoot typed

# The last word selected from its end with Shift+Left, cut, then pasted back.
for _ in 1 2 3 4 5; do press shift+Left; done
wait_for "the selection" "s['selection'] == [len(os.environ['want_text']) - 5, len(os.environ['want_text'])]"
shoot selected
press ctrl+x
wait_for "the cut" "s['text'] == os.environ['want_cut']"
press ctrl+v
wait_for "the paste" "s['text'] == os.environ['want_text']"
# What the text engine painted in the body first (the probe's state), then what tesseract reads.
wait_for "the text painted" "' '.join(s['body_painted']['text'].split()) == ' '.join(os.environ['want_text'].split())"

# Character error rate of tesseract's reading against the text typed: white space runs count
# as one space, and the modifier letters of Uzbek as the apostrophe tesseract writes.
cer() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import re, sys
def norm(t):
    t = re.sub(r"[\u02bb\u02bc\u2018\u2019`']", "'", t)
    return re.sub(r"\s+", " ", t).strip()
want, got = norm(sys.argv[1]), norm(open(sys.argv[2]).read())
prev = list(range(len(got) + 1))
for i, a in enumerate(want, 1):
    cur = [i]
    for j, b in enumerate(got, 1):
        cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a != b)))
    prev = cur
print(f"{prev[-1] / max(1, len(want)):.4f}")
PY
}
# The body's rectangle on the screen, as the probe reports it, for ImageMagick's -crop.
body_crop() {
  /usr/bin/python3 -c '
import json, sys
l, t, r, b = json.load(open(sys.argv[1]))["body_rect"]
print("%dx%d+%d+%d" % (int(r - l), int(b - t), int(l), int(t)))' "$state"
}
# Judges a shot: tesseract reads the body within 1% of the typed text.
read_back() {
  convert "$artifacts/$1.png" -crop "$(body_crop)" +repage "$work/$1-body.png"
  OMP_THREAD_LIMIT=1 tesseract "$work/$1-body.png" "$work/$1" -l uzb+rus --psm 6 >/dev/null 2>&1 || return 1
  rate="$(cer "$want_text" "$work/$1.txt")"
  awk -v r="$rate" 'BEGIN { exit !(r <= 0.01) }'
}
rate=1
shoot_until pasted read_back ||
  fail "tesseract read the text as: $(cat "$work/pasted.txt" 2>/dev/null) (error rate $rate)"
echo "$name: the typed text read back with a character error rate of $rate"

press ctrl+z
wait_for "the undone paste" "s['text'] == os.environ['want_cut']"
press ctrl+y
wait_for "the redone paste" "s['text'] == os.environ['want_text']"

# The find bar: an invalid expression, then stepping through the hits of a word part.
press ctrl+f
wait_for "the find bar" "s['bar_open']"
typed=""
type_text query "("
touch "$probe_work/regex"
wait_for "the invalid pattern" "s['query'] == '(' and s['regex'] and s['invalid'] and s['hits'] == 0"
bar_crop() {
  /usr/bin/python3 -c '
import json, sys
l, t, r, b = json.load(open(sys.argv[1]))["bar_rect"]
print("%dx%d+%d+%d" % (int(r - l), int(b - t), int(l), int(t)))' "$state"
}
ocr_crop="$(bar_crop)" shoot_until invalid has_words Invalid pattern ||
  fail "no \"Invalid pattern\" on the find bar: $(ocr_crop="$(bar_crop)" all_words invalid)"
touch "$probe_work/regex"
wait_for "plain search again" "not s['regex']"
press ctrl+a
press BackSpace
typed=""
type_text query "sh"
wait_for "the hits" "s['query'] == 'sh' and s['hits'] == 2 and s['current'] == 0"
press Return
wait_for "the next hit" "s['current'] == 1"
press Return
wait_for "the first hit again" "s['current'] == 0"
press shift+Return
wait_for "the previous hit" "s['current'] == 1"
shoot stepped

# Escape closes the bar and keeps its query for the next opening.
press Escape
wait_for "the closed bar" "not s['bar_open'] and s['hits'] == 0"
press ctrl+f
wait_for "the query kept" "s['bar_open'] and s['query'] == 'sh' and s['hits'] == 2"
shoot reopened
running || fail "the probe ended"
echo "$name: ok"
