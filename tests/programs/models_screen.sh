#!/usr/bin/env bash
# Under Xvfb, driven with xdotool like a user: the models screen over Debian's tessdata served
# on loopback. The import card, the spelling panel and the list; Download on the English row ends in an installed
# row with its size; "Download all shown" for "rus" shows the total and, confirmed, runs the
# status strip to its end, where the model whose server answers 500 shows Retry. Then the
# program itself is started with a .traineddata file on its command line, which lands in the
# custom models with "Import finished.". Screenshots of every state stay in the artifact folder.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
desktop="$4"
tessdata="${5:-/usr/share/tesseract-ocr/5/tessdata}"
name=models_screen
state=""
fail_context() { if [ -n "$state" ] && [ -f "$state" ]; then cat "$state"; fi; }
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
for code in eng rus; do
  [ -f "$tessdata/$code.traineddata" ] || fail "no $code.traineddata in $tessdata (scripts/deps.sh installs it)"
done
state="$work/probe/state.json"
mkdir -p "$work/probe"

# The box of a word: the topmost match, or the match nearest in height to $3.
word_box() {
  local shot="$1" word="$2" near="${3:-}"
  if [ -n "$near" ]; then
    words "$shot" | awk -v w="$word" -v y="$near" 'index($5, w) == 1 { d = $2 - y; if (d < 0) d = -d; if (best == "" || d < best) { best = d; line = $0 } } END { print line }'
  else
    words "$shot" | awk -v w="$word" 'index($5, w) == 1 && (best == "" || $2 < best) { best = $2; line = $0 } END { print line }'
  fi
}
click_at() { xdotool mousemove "$1" "$2" click 1; sleep 0.3; }
click_word() {
  local shot="$1" word="$2" near="${3:-}" box left top width height
  box="$(word_box "$shot" "$word" "$near")"
  [ -n "$box" ] || fail "no \"$word\" on $shot: $(all_words "$shot")"
  read -r left top width height _ <<<"$box"
  click_at "$(awk -v l="$left" -v w="$width" 'BEGIN { printf "%d", l + w / 2 }')" \
           "$(awk -v t="$top" -v h="$height" 'BEGIN { printf "%d", t + h / 2 }')"
}
# Scrolls the page down a notch at a time until the words show: `scroll_until SHOT WORDS...`.
scroll_until() {
  local shot="$1"
  shift
  xdotool mousemove 700 600
  for _ in $(seq 1 20); do
    shoot "$shot"
    has_words "$shot" "$@" && return 0
    xdotool click 5
    sleep 0.2
  done
  return 1
}
word_top() { word_box "$1" "$2" | awk '{ print $2 }'; }
# The search field starts the line of the variant choice ("Best accuracy"), below the list's
# title ("All recognition languages"), whose left edge it shares.
search_for() {
  local shot="$1" text="$2" title field
  title="$(word_box "$shot" "All")"
  field="$(word_box "$shot" "accuracy")"
  [ -n "$title" ] && [ -n "$field" ] || fail "no search line on $shot: $(all_words "$shot")"
  read -r tl _ <<<"$title"
  read -r _ ft _ fh _ <<<"$field"
  click_at "$(awk -v l="$tl" 'BEGIN { printf "%d", l + 120 }')" "$(awk -v t="$ft" -v h="$fh" 'BEGIN { printf "%d", t + h / 2 }')"
  # Emptied key by key: a select-all pressed within one frame of the click can go unseen.
  sleep 0.3
  # shellcheck disable=SC2046
  xdotool key --delay 40 End $(printf 'BackSpace %.0s' $(seq 1 24))
  wait_for "the empty search" "s['filter'] == ''"
  xdotool type --delay 40 "$text"
  wait_for "the search \"$text\"" "s['filter'] == '$text'"
}

"$probe" "$resources" "$work/probe" "$tessdata" >"$work/app.out" 2>&1 &
app_pid=$!
timeout 60 xdotool search --sync --classname ovisto-desktop >/dev/null 2>&1 || fail "no window"
xdotool mousemove 620 780
wait_for "the loaded models screen" "s['route'] == 'models' and s.get('loaded')"

# --- the import card and the spelling panel, then the list below them
shoot_until 1-start has_words Import pack folder Spelling Dictionaries ||
  fail "the import card or the spelling panel is missing: $(all_words 1-start)"
# The list starts below the fold: scroll a notch at a time until its search line and its
# first rows show.
scroll_until 1-list All accuracy English Download || fail "the list is missing: $(all_words 1-list)"

# --- Download on the English row
search_for 1-list English
shoot_until 2-english has_words English Download || fail "no English row: $(all_words 2-english)"
english="$(word_top 2-english English)"
click_word 2-english Download "$english"
wait_for "the English download" "s['running'] > 0 or 'best:eng' in s['installed']"
shoot 3-english-running
wait_for "the installed English model" "'best:eng' in s['installed'] and s['running'] == 0"
shoot_until 4-english-installed has_words English Remove 3.9 ||
  fail "no installed English row with its size: $(all_words 4-english-installed)"

# --- Download all shown, for "rus"
search_for 4-english-installed rus
shoot_until 5-rus has_words Russian Belarusian shown || fail "the rus search: $(all_words 5-rus)"
click_word 5-rus shown
wait_for "the sized batch dialog" "s['dialog'] and s['sized']"
shoot_until 6-dialog has_words Total size: 3.7 Cancel || fail "the dialog's total: $(all_words 6-dialog)"
# The primary button's white label does not read: it sits left of Cancel on the same line.
read -r cancel_left cancel_top _ cancel_height _ <<<"$(word_box 6-dialog Cancel)"
click_at "$(awk -v l="$cancel_left" 'BEGIN { printf "%d", l - 60 }')" \
         "$(awk -v t="$cancel_top" -v h="$cancel_height" 'BEGIN { printf "%d", t + h / 2 }')"
wait_for "the running batch" "not s['dialog'] and (s['batch'] or 'best:rus' in s['installed'])"
shoot 7-strip
wait_for "the finished batch" "not s['batch'] and s['running'] == 0 and 'best:rus' in s['installed'] and 'best:bel' in s['failures']"
shoot_until 8-batch-done has_words Retry failed || fail "no Retry failed: $(all_words 8-batch-done)"
scroll_until 8-batch-done Retry failed Try Belarusian ||
  fail "the failed member shows no Retry: $(all_words 8-batch-done)"
stop_app

# --- a .traineddata file on the program's command line
cp "$tessdata/eng.traineddata" "$work/handwriting.traineddata"
"$desktop" "$work/handwriting.traineddata" >"$work/app.out" 2>&1 &
app_pid=$!
timeout 60 xdotool search --sync --classname ovisto-desktop >/dev/null 2>&1 || fail "the program opened no window"
for _ in $(seq 1 300); do
  imported="$(find "$HOME" -path '*tessdata/custom/handwriting.traineddata' -print -quit)"
  [ -n "$imported" ] && break
  sleep 0.1
done
[ -n "$imported" ] || fail "the model from the command line is not among the custom models"
# A first run speaks the system's language, Uzbek here: "Import tugadi.", shown for 4 s.
shoot_until 9-command-line has_words tugadi ||
  fail "no notice after the command-line import: $(all_words 9-command-line)"
# The custom models head the list, below the fold: scroll the page down.
scroll_until 10-custom-row handwriting || fail "no custom row: $(all_words 10-custom-row)"
stop_app
echo "$name: ok (screenshots in $artifacts)"
