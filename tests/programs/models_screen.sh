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
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
for code in eng rus; do
  [ -f "$tessdata/$code.traineddata" ] || fail "no $code.traineddata in $tessdata (scripts/deps.sh installs it)"
done

# Scrolls the page down two notches at a time (less than a screen: nothing is skipped) until
# the words show: `scroll_until SHOT WORDS...`. Each look is a screenshot read whole, so the
# way down may take several steps' time.
scroll_until() {
  local shot="$1" end
  shift
  xdotool mousemove 700 600
  deadline_in $((step_seconds * 3))
  end=$deadline_ms
  until shoot "$shot" && has_words "$shot" "$@"; do
    passed "$end" && return 1
    xdotool click 5
    wait_frames 1
    xdotool click 5
    wait_frames 1
  done
}
word_top() { if word_box "$1" "$2"; then awk '{ print $2 }' <<<"$box"; fi; }
# The search field starts the line of the variant choice ("Best accuracy"), below the list's
# title ("All recognition languages"), whose left edge it shares.
search_for() {
  local shot="$1" text="$2" tl ft fh
  word_box "$shot" All || fail "no list title on $shot: $(all_words "$shot")"
  read -r tl _ <<<"$box"
  word_box "$shot" accuracy || fail "no variant choice on $shot: $(all_words "$shot")"
  read -r _ ft _ fh _ <<<"$box"
  click_at "$(awk -v l="$tl" 'BEGIN { printf "%d", l + 120 }')" "$(awk -v t="$ft" -v h="$fh" 'BEGIN { printf "%d", t + h / 2 }')"
  # Emptied key by key, each key held for a frame, until the probe sees the field empty.
  press End
  empty() { /usr/bin/python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1]))["filter"] != "")' "$state"; }
  for _ in $(seq 1 40); do empty && break; press BackSpace; done
  wait_for "the empty search" "s['filter'] == ''"
  xdotool type --delay 40 "$text"
  wait_for "the search \"$text\"" "s['filter'] == '$text'"
}

start_app "$probe" "$resources" "$probe_work" "$tessdata"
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
click_word 2-english Download near "$english"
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
word_box 6-dialog Cancel || fail "no Cancel on 6-dialog"
read -r cancel_left cancel_top _ cancel_height _ <<<"$box"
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
start_app "$desktop" "$work/handwriting.traineddata"
imported() { [ -n "$(find "$HOME" -path '*tessdata/custom/handwriting.traineddata' -print -quit)" ]; }
wait_until "the model from the command line among the custom models" imported
# A first run speaks the system's language, Uzbek here: "Import tugadi.", shown for 4 s. The
# program writes no state, so shots are taken in a burst over 12 s and read afterwards.
notice=""
for i in $(seq 1 40); do
  import -window root "$artifacts/9-command-line-$i.png"
  sleep 0.3
done
for i in $(seq 1 40); do
  has_words "9-command-line-$i" tugadi && { notice="9-command-line-$i"; break; }
done
[ -n "$notice" ] || fail "no notice after the command-line import: $(all_words 9-command-line-20)"
# The custom models head the list, below the fold: scroll the page down.
scroll_until 10-custom-row handwriting || fail "no custom row: $(all_words 10-custom-row)"
stop_app
echo "$name: ok (screenshots in $artifacts)"
