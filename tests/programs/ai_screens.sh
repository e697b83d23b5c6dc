#!/usr/bin/env bash
# Under Xvfb, read back by tesseract, in Uzbek, Karakalpak, Russian and English: the document
# generator's template cards at 1920 and 960 points wide (three and two columns), the details
# and the generated result; in English also a card, Next and Generate clicked, Copy read back
# from the clipboard and Save as (a stand-in chooser) compared byte for byte; the ask screen
# over a 70,000-character text file whose first 60,000 characters reach the provider; the
# writing-assistant panel in a probe host with its preview growing and Replace returning the
# text. Last, the provider's key is looked for in every file and output of the run.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=ai_screens
xvfb_size=1920x1080
xvfb_tools="tesseract xclip"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

key="sk-probe-7f3a9c1e5b2d4068"

# A catalogue text: `text_of LANG KEY`.
text_of() {
  /usr/bin/python3 -c 'import sys, tomllib
v = tomllib.load(open(sys.argv[1], "rb"))
for k in sys.argv[2].split("."): v = v[k]
print(v)' "$resources/i18n/$1.toml" "$2"
}
# Whether a shot reads at least half (and at least one) of the words of four letters or more
# of the given texts, letter case, accents, apostrophes and the dotless i aside: `reads SHOT TEXT...`.
reads() {
  local shot="$1"
  shift
  all_words "$shot" "$ocr" | /usr/bin/python3 -c '
import re, sys, unicodedata
# Accents go too: tesseract has no Karakalpak, and its Latin reads "Ú" as "U".
bare = lambda w: "".join(c for c in unicodedata.normalize("NFKD", w) if not unicodedata.combining(c))
fold = lambda w: re.sub(r"[\W\u02bb\u02bc]", "", bare(w.casefold().replace("\u0131", "i")))
wanted = {fold(w) for t in sys.argv[1:] for w in t.split() if len(fold(w)) >= 4}
found = {fold(w) for w in sys.stdin.read().split()}
sys.exit(0 if wanted and len(wanted & found) * 2 >= len(wanted) else 1)' "$@"
}
# The page scrolled to its end (the footer), the pointer left over the page.
scroll_down() {
  xdotool mousemove 1100 700
  xdotool click --repeat 15 --delay 20 5
}
# A primary button (the lowest large patch of #2563EB) whose white caption, cropped and
# negated, reads WORD (the probe's drawn words inside it, where it has them); its centre in `x`
# and `y`: `button_box SHOT WORD`.
button_box() {
  local geometry w h bx by
  shoot "$1"
  geometry="$(convert "$artifacts/$1.png" -fuzz 3% -fill black +opaque "rgb(37,99,235)" -fill white \
      -opaque "rgb(37,99,235)" -define connected-components:verbose=true \
      -define connected-components:area-threshold=1500 -connected-components 8 null: 2>/dev/null |
    awk '/srgb\(255,255,255\)/ { split($2, g, /[x+]/); if (g[4] >= best) { best = g[4]; line = $2 } } END { print line }')"
  [ -n "$geometry" ] || return 1
  IFS='x+' read -r w h bx by <<<"$geometry"
  x=$((bx + w / 2)) y=$((by + h / 2))
  if [ -f "$work/$1.drawn" ]; then
    ocr_crop="$geometry" has_words "$1" "$2" || return 1
  else
    convert "$artifacts/$1.png" -crop "$geometry" +repage -negate -resize 300% "$work/$1-button.png"
    OMP_THREAD_LIMIT=1 tesseract "$work/$1-button.png" - --psm 7 2>/dev/null | grep -q "$2" || return 1
  fi
}
click_button() {
  local shot="$1" word="$2" end
  deadline_in
  end=$deadline_ms
  until button_box "$shot" "$word"; do
    passed "$end" && fail "no \"$word\" button on $shot"
    scroll_down
  done
  click_at "$x" "$y"
}
resize() {
  xdotool windowmove "$window" 0 0 windowsize --sync "$window" "$1" "$2" 2>/dev/null || xdotool windowsize "$window" "$1" "$2"
  xdotool mousemove 5 5
}
# Shoots until the shot reads the texts of the catalogue keys: `judge SHOT KEY...`.
judge() {
  local shot="$1" texts=() k
  shift
  for k in "$@"; do texts+=("$(text_of "$lang" "$k")"); done
  shoot_until "$shot" reads "${texts[@]}" || fail "$shot does not read ${texts[*]}: $(all_words "$shot" "$ocr")"
}

# The stand-in chooser of Save as answers with a path in the work folder.
mkdir -p "$work/bin"
cat >"$work/bin/zenity" <<CHOOSER
#!/bin/sh
echo "$probe_work/saved.md"
CHOOSER
chmod +x "$work/bin/zenity"
export PATH="$work/bin:$PATH"

for lang in en uz kaa ru; do
  case "$lang" in ru) ocr=rus+eng ;; en) ocr=eng ;; *) ocr=uzb+eng ;; esac
  start_app "$probe" "$resources" "$probe_work" "$lang"
  resize 1920 1080
  wait_for "the templates" "s['templates'] == 10"
  wait_for "three columns" "s['columns'] == 3"
  judge "$lang-1-cards-1920" ai.step_template nav.ai
  resize 960 700
  wait_for "two columns" "s['columns'] == 2"
  judge "$lang-2-cards-960" ai.step_template
  resize 1920 1080
  wait_for "three columns again" "s['columns'] == 3"
  if [ "$lang" = en ]; then
    # The explanatory note: its fields leave the footer on the screen.
    word_langs=eng click_word_when en-3-click-card Explanatory
    wait_for "the chosen card" "s['selected'] == 9"
    scroll_down
    click_button en-4-next Next
  else
    touch "$probe_work/select"
  fi
  wait_for "the details" "s['step'] == 1"
  # The outlined fields beside the stepper's small labels read better thresholded.
  ocr_prep="-colorspace gray -threshold 60%" judge "$lang-5-details" ai.step_details ai.generate
  if [ "$lang" = en ]; then
    scroll_down
    click_button en-6-generate Generate
  else
    touch "$probe_work/generate"
  fi
  wait_for "the result" "s['result_filled'] and s['result_text'] == s['letter']"
  judge "$lang-7-result" ai.regenerate common.copy
  if [ "$lang" = en ]; then
    scroll_down
    word_langs=eng shoot_again=scroll_down click_word_when en-8-copy Copy bottom
    letter="$(state_field letter)"
    retry 20 sh -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]' _ "$letter" ||
      fail "the clipboard holds: $(xclip -o -selection clipboard 2>/dev/null || true)"
    word_langs=eng click_word_when en-9-save Save bottom
    wait_for "the saved file in the recent list" "s['recent'].endswith('saved.md')"
    /usr/bin/python3 -c 'import json,sys; open(sys.argv[2], "w").write(json.load(open(sys.argv[1]))["letter"])' \
      "$state" "$work/expected.md"
    cmp "$work/expected.md" "$probe_work/saved.md" || fail "the saved file differs from the text"
  fi

  touch "$probe_work/ask"
  wait_for "the document text" "s['ask_loaded']"
  judge "$lang-10-ask" ask.step_chat ask.other_file
  if [ "$lang" = en ]; then
    word_langs=eng click_word_when en-11-question Type
    xdotool type --delay 15 "Which clause names the price?"
    press Return
    wait_for "the answer" "s['answered'] and s['sent_ok'] == 1 and s['keyed'] >= 2"
    shoot_until en-12-answer has_words clause three || fail "the answer reads: $(all_words en-12-answer)"
  fi

  touch "$probe_work/panel"
  wait_for "the assistant's status" "s['panel_ready']"
  judge "$lang-13-panel" assist.title assist.write
  if [ "$lang" = en ]; then
    click_button en-14-write Write
    wait_for "the preview growing" "s['writing'] and s['previews'] >= 2"
    shoot en-15-writing
    wait_for "the finished text" "s['panel_result']"
    word_langs=eng click_word_when en-16-replace Replace
    wait_for "the replaced text" "s['replaced'] == 'Yangi matn asta sekin yozildi.'"
    shoot_until en-17-replaced has_words Yangi || fail "the document reads: $(all_words en-17-replaced)"
  fi
  stop_app
done

# The key was only ever in the memory store and the request headers.
if grep -rqs -- "$key" "$HOME" "$work/app.out" "$probe_work"; then
  fail "the provider's key was written to: $(grep -rls -- "$key" "$HOME" "$work/app.out" "$probe_work" | tr '\n' ' ')"
fi
echo "$name: ok"
