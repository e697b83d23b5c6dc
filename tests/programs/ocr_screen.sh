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
state=""
fail_context() { if [ -n "$state" ] && [ -f "$state" ]; then cat "$state"; fi; }
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
for code in eng rus uzb; do
  [ -f "$tessdata/$code.traineddata" ] || fail "no $code.traineddata in $tessdata (scripts/deps.sh installs it)"
done
state="$work/probe/state.json"
mkdir -p "$work/probe"

word_box() {
  words "$1" | awk -v w="$2" 'index(tolower($5), tolower(w)) == 1 && (best == "" || $2 > best) { best = $2; line = $0 } END { print line }'
}
# Words read in any letter case: `has_any_case SHOT WORDS...`.
has_any_case() {
  local shot="$1" all
  shift
  all="$(all_words "$shot" | tr '[:upper:]' '[:lower:]')"
  for w in "$@"; do case " $all " in *" $(echo "$w" | tr '[:upper:]' '[:lower:]')"*) ;; *) return 1 ;; esac; done
}
# The rightmost match: the text pane stands right of the page preview.
right_box() {
  words "$1" | awk -v w="$2" 'index($5, w) == 1 && (best == "" || $1 > best) { best = $1; line = $0 } END { print line }'
}
click_at() { xdotool mousemove "$1" "$2" click 1; sleep 0.3; }
click_word() {
  local shot="$1" word="$2" box left top width height
  box="$(word_box "$shot" "$word")"
  [ -n "$box" ] || fail "no \"$word\" on $shot: $(all_words "$shot")"
  read -r left top width height _ <<<"$box"
  click_at "$(awk -v l="$left" -v w="$width" 'BEGIN { printf "%d", l + w / 2 }')" \
           "$(awk -v t="$top" -v h="$height" 'BEGIN { printf "%d", t + h / 2 }')"
}

"$probe" "$resources" "$work/probe" "$tessdata" >"$work/app.out" 2>&1 &
app_pid=$!
timeout 60 xdotool search --sync --classname ovisto-desktop >/dev/null 2>&1 || fail "no window"
window="$(xdotool search --classname ovisto-desktop | head -n1)"
xdotool mousemove 1200 800
wait_for "the empty screen" "s['phase'] == 'empty'"
shoot_until 1-empty has_any_case Recognize Open || fail "the empty card reads: $(all_words 1-empty)"

touch "$work/probe/open"
wait_for "the language panel" "s['phase'] == 'languages'"
touch "$work/probe/choose"
wait_for "the chosen languages" "s['chosen'] == ['uzb', 'rus', 'eng']"
shoot_until 2-languages has_any_case Which those again || fail "the language panel reads: $(all_words 2-languages)"

phase_is() { /usr/bin/python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); sys.exit(0 if s["phase"] in sys.argv[2:] else 1)' "$state" "$@" 2>/dev/null; }
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" || true
started=""
# The start button by its caption where tesseract reads it (dark text on the light accent it
# often misses); Enter, which the panel also takes as start, where it does not.
for attempt in 1 2 3; do
  if [ -n "$(word_box 2-languages Start)" ]; then click_word 2-languages Start; else xdotool key Return; fi
  for _ in $(seq 1 50); do phase_is running done && { started=1; break; }; sleep 0.1; done
  [ -n "$started" ] && break
  shoot "2-languages-retry-$attempt"
done
[ -n "$started" ] || { xdotool key Return; sleep 2; }
wait_for "the run" "s['phase'] in ('running', 'done')"
shoot_until 3-run has_any_case Recognizing || phase_is done || fail "the running screen reads: $(all_words 3-run)"
# Recognition takes a while on a loaded machine: up to five minutes.
for _ in $(seq 1 3000); do
  phase_is done && break
  sleep 0.1
done
/usr/bin/python3 - "$state" "$work/probe/sources.json" <<'PY' || fail "recognised pages differ from their sources"
import json, sys
s = json.load(open(sys.argv[1]))
src = json.load(open(sys.argv[2]))
def fold(t):
    for a in "\u02bb\u02bc\u2018\u2019":
        t = t.replace(a, "'")
    return " ".join(t.split())
def cer(want, got):
    prev = list(range(len(got) + 1))
    for i in range(1, len(want) + 1):
        cur = [i] + [0] * len(got)
        for j in range(1, len(got) + 1):
            cur[j] = min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (want[i - 1] != got[j - 1]))
        prev = cur
    return prev[-1] / max(len(want), 1)
pages = s["pages"]
assert [p["source"] for p in pages] == ["ocr", "layer", "ocr"], pages
assert s["run_error"] == "", s["run_error"]
for page, key in ((0, "uzb"), (2, "rus")):
    rate = cer(fold(src[key]), fold(pages[page]["text"]))
    print(key, "character error rate", rate)
    assert rate <= 0.01, (key, rate, pages[page]["text"])
PY
shoot_until 4-result-dark has_any_case Page || fail "the result reads: $(all_words 4-result-dark)"

# Typing into the first page marks it edited and the document unsaved.
box="$(right_box 4-result-dark Respublikasi)"
[ -n "$box" ] || fail "no page text on 4-result-dark: $(all_words 4-result-dark)"
read -r left top width height _ <<<"$box"
click_at "$(awk -v l="$left" -v w="$width" 'BEGIN { printf "%d", l + w }')" \
         "$(awk -v t="$top" -v h="$height" 'BEGIN { printf "%d", t + h / 2 }')"
xdotool type --delay 60 "xyz"
wait_for "the edit" "s['unsaved'] and s['pages'][0]['edited']"
shoot 5-edited
xdotool mousemove 1200 800
touch "$work/probe/light"
sleep 1
shoot 6-result-light

"$wm_close" "$window" || fail "close request not sent"
wait_for "the quit dialog" "s['quit_dialog']"
shoot 7-quit-guard
kill -0 "$app_pid" 2>/dev/null || fail "the window closed despite unsaved edits"
echo "$name: ok"
