#!/usr/bin/env bash
# The papers screen under Xvfb over a loopback documents service, read back from the words the probe
# drew, in Uzbek, Karakalpak, Russian and English: the signed-out card, the kinds with their quota
# lines and the history, a referat form with its page slider and counter, a deck form with its fixed
# slide count, the progress card with the elapsed time and the slow hint, the finished card with
# Open and Save per format, and the delete confirmation. The small grey hints are read as well as
# the labels. In the referat form the page slider is dragged past both its ends and given
# out-of-range numbers by keys, each read back as its end, and a typed topic with a two-byte
# character is counted by characters. On the finished card Open is clicked and a stand-in opener
# takes the paper downloaded into the cache; in English Save is clicked too and a stand-in chooser
# takes the file. Last, the token is looked for in every file and output of the run. Screenshots of
# every state stay in the artifacts.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=papers_screens
xvfb_size=1600x1000
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
[ "${OVISTO_SECRET_STORE:-}" = memory ] || fail "OVISTO_SECRET_STORE must be memory"

# A catalogue text with its fields filled in: `text_of LANG KEY [NAME=VALUE...]`.
text_of() {
  /usr/bin/python3 -c 'import sys, tomllib
v = tomllib.load(open(sys.argv[1], "rb"))
for k in sys.argv[2].split("."): v = v[k]
for field in sys.argv[3:]:
    name, value = field.split("=", 1)
    v = v.replace("{" + name + "}", value)
print(v)' "$resources/i18n/$1.toml" "${@:2}"
}
# Whether a shot reads at least half (and at least one) of the words of four letters or more
# of the given texts, letter case, accents, apostrophes and the dotless i aside. A word of six
# letters or more may come back with one letter misread (tesseract reads Karakalpak's q as g).
reads() {
  local shot="$1"
  shift
  all_words "$shot" "$ocr" | /usr/bin/python3 -c '
import re, sys, unicodedata
bare = lambda w: "".join(c for c in unicodedata.normalize("NFKD", w) if not unicodedata.combining(c))
fold = lambda w: re.sub(r"[\W\u02bb\u02bc]", "", bare(w.casefold().replace("\u0131", "i")))
wanted = {fold(w) for t in sys.argv[1:] for w in t.split() if len(fold(w)) >= 4}
found = {fold(w) for w in sys.stdin.read().split()}
def near(a, b):
    return len(a) >= 6 and len(a) == len(b) and sum(x != y for x, y in zip(a, b)) <= 1
hits = {w for w in wanted if w in found or any(near(w, f) for f in found)}
sys.exit(0 if wanted and len(hits) * 2 >= len(wanted) else 1)' "$@"
}
# Whether a shot reads each of the given texts by the rule above.
reads_each() {
  local shot="$1" text
  shift
  for text in "$@"; do reads "$shot" "$text" || return 1; done
}
# The window's place on the screen, in `win_x` and `win_y`, and the crop of the screen it
# covers in `window_crop`: read over the window alone, the small grey hints come out (the
# black screen around it darkens tesseract's threshold past them).
window_place() {
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$window")"
  win_x=$X win_y=$Y
  window_crop="${WIDTH}x${HEIGHT}+$X+$Y"
}
# Shoots until the texts read, over the window unless `ocr_crop` says otherwise:
# `judge_texts SHOT TEXT...`.
judge_texts() {
  local shot="$1" ocr_crop="${ocr_crop:-$window_crop}"
  shift
  shoot_until "$shot" reads "$@" || fail "$shot does not read $*: $(all_words "$shot" "$ocr")"
}
# Shoots until each of the texts reads on its own (the small hints: one of them must not
# pass for another): `judge_hints SHOT TEXT...`.
judge_hints() {
  local shot="$1" ocr_crop="${ocr_crop:-$window_crop}"
  shift
  shoot_until "$shot" reads_each "$@" || fail "$shot does not read each of $*: $(all_words "$shot" "$ocr")"
}
# The same as judge_texts for catalogue texts of the language: `judge SHOT KEY...`.
judge() {
  local shot="$1" texts=() k
  shift
  for k in "$@"; do texts+=("$(text_of "$lang" "$k")"); done
  judge_texts "$shot" "${texts[@]}"
}
request() { printf '' >"$probe_work/$1"; }

# The box on the screen of a control the probe keeps the place of (in the window's points),
# "left top right bottom" in `place`.
place_of() {
  place="$(/usr/bin/python3 -c '
import json, sys
l, t, r, b = json.load(open(sys.argv[1]))["places"][sys.argv[2]]
x, y = int(sys.argv[3]), int(sys.argv[4])
print(int(l) + x, int(t) + y, int(r) + x, int(b) + y)' "$state" "$1" "$win_x" "$win_y" 2>/dev/null)" &&
    [ -n "$place" ]
}
# That box with a margin, as a crop of the screen ("WxH+X+Y"), in `crop`: `place_crop NAME [MARGIN]`.
place_crop() {
  place_of "$1" || fail "no place for $1"
  local l t r b m="${2:-6}"
  read -r l t r b <<<"$place"
  l=$((l > m ? l - m : 0)) t=$((t > m ? t - m : 0))
  crop="$((r - l + m))x$((b - t + m))+$l+$t"
}
# Whether the words read on a shot, joined without spaces, are the given text:
# `reads_exactly SHOT TEXT` (the ocr_* settings of the caller apply).
reads_exactly() { [ "$(words "$1" "$ocr" | awk '{ printf "%s", $5 }')" = "${2// /}" ]; }
# The characters of a text with the digits, for tesseract's list of allowed characters.
chars_of() {
  printf '%s0123456789' "$1" | /usr/bin/python3 -c 'import sys; print("".join(sorted(set(sys.stdin.read()) - {" "})))'
}
# Shoots until a part of the screen, enlarged and read as one line of the allowed
# characters, is the text: `read_exactly SHOT TEXT CROP CHARS`.
read_exactly() {
  local shot="$1" text="$2" ocr_crop="$3" ocr_chars="$4" ocr_scale=4 ocr_psm=7
  shoot_until "$shot" reads_exactly "$text" ||
    fail "$shot does not read \"$text\" in $ocr_crop: $(all_words "$shot" "$ocr")"
}
# Drags with the left button from one point to another: `drag X Y TO_X TO_Y`, each step held
# for a frame.
drag() {
  xdotool mousemove "$1" "$2"
  hold
  xdotool mousedown 1
  hold_seen
  xdotool mousemove "$(( ($1 + $3) / 2 ))" "$4"
  hold_seen
  xdotool mousemove "$3" "$4"
  hold_seen
  hold_seen
  xdotool mouseup 1
  hold
}
# The page slider at one end: the form holds the number, and the slider and its label show it.
pages_read() {
  local shot="$1" count="$2" label
  wait_for "$count pages" "s['pages'] == $count and not s['typing']"
  label="$(text_of "$lang" papers.pages count="$count")"
  # The number is written in the middle of the slider; the grab and the slider's outline
  # stay out of the crop.
  place_of papers_pages || fail "no place for the page slider"
  local l t r b
  read -r l t r b <<<"$place"
  crop="140x$((b - t - 6))+$(( (l + r) / 2 - 70 ))+$((t + 3))"
  read_exactly "$shot" "$count" "$crop" 0123456789
  place_crop papers_pages_label 4
  read_exactly "$shot" "$label" "$crop" "$(chars_of "$label")"
}
# A number typed into the page slider (a click with Ctrl held makes it a field).
pages_typed() {
  place_of papers_pages || fail "no place for the page slider"
  local l t r b
  read -r l t r b <<<"$place"
  xdotool mousemove "$(( (l + r) / 2 ))" "$(( (t + b) / 2 ))"
  hold
  xdotool keydown ctrl
  hold
  xdotool mousedown 1
  hold_seen
  xdotool mouseup 1
  hold
  xdotool keyup ctrl
  hold
  wait_for "the slider taking a number" "s['typing']"
  xdotool type --delay 40 "$1"
  press Return
}

# The stand-in chooser of Save answers with a path in the work folder; the stand-in opener
# records what it is asked to open.
mkdir -p "$work/bin"
cat >"$work/bin/zenity" <<CHOOSER
#!/bin/sh
echo "$probe_work/saved.docx"
CHOOSER
cat >"$work/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$@" >>"$work/opened.txt"
OPENER
chmod +x "$work/bin/zenity" "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
# A topic of two-byte characters among one-byte ones: 26 characters in 27 bytes.
topic="Oʻzbekiston suv resurslari"
# The finished paper's name, from the task's title.
paper="Iqlim va qishloq xo'jaligi.pptx"

for lang in ${papers_langs:-en uz kaa ru}; do
  case "$lang" in ru) ocr=rus+eng ;; en) ocr=eng ;; *) ocr=uzb+eng ;; esac
  start_app "$probe" "$resources" "$probe_work" "$lang"
  wait_for "the $lang papers screen" "s['route'] == 'papers' and s['locale'] == '$lang' and s['card'] == 'signed-out'"
  window_place
  judge "$lang-1-signed-out" papers.sign_in_title login.title
  judge_hints "$lang-1a-signed-out-hint" "$(text_of "$lang" papers.sign_in_body)"
  request sign-in
  wait_for "the kinds and the history" "s['card'] == 'kinds' and s['usage'] and s['history'] == 2"
  judge "$lang-2-kinds" papers.kind_referat papers.kind_dissertation papers.kind_business_plan papers.history
  judge_hints "$lang-2a-quotas" "$(text_of "$lang" papers.quota_left count=3 limit=5)" \
    "$(text_of "$lang" papers.quota_unlimited)" "$(text_of "$lang" papers.quota_none)"
  request referat
  wait_for "the referat form" "s['card'] == 'form' and 4 < s['pages'] < 20 and 'papers_pages' in s['places']"
  judge "$lang-3-referat" papers.kind_referat papers.title_page papers.back
  # Each placeholder is read inside its own field, clear of the field's outline (tesseract
  # takes the outline's strokes for letters of the grey text beside them).
  place_crop papers_topic -3
  ocr_crop="$crop" judge_hints "$lang-3a-topic-hint" "$(text_of "$lang" papers.topic_hint_referat)"
  place_crop papers_instructions -3
  ocr_crop="$crop" judge_hints "$lang-3a-instructions-hint" "$(text_of "$lang" papers.instructions_hint)"

  # The slider, dragged from its middle past its right end and past its left one, stops
  # at 20 and at 4; numbers typed beyond the ends give the ends too.
  place_of papers_pages || fail "no place for the page slider"
  read -r left top right bottom <<<"$place"
  mid_x=$(( (left + right) / 2 )) mid_y=$(( (top + bottom) / 2 ))
  drag "$mid_x" "$mid_y" "$((right + 120))" "$mid_y"
  pages_read "$lang-3b-pages-max" 20
  drag "$mid_x" "$mid_y" "$((left > 130 ? left - 120 : 1))" "$mid_y"
  pages_read "$lang-3c-pages-min" 4
  pages_typed 99
  wait_for "99 pages typed, held at 20" "s['pages'] == 20 and not s['typing']"
  pages_typed 1
  wait_for "1 page typed, held at 4" "s['pages'] == 4 and not s['typing']"

  # A typed topic: the counter counts its characters, not its bytes.
  place_of papers_topic || fail "no place for the topic"
  read -r left top right bottom <<<"$place"
  click_at "$(( (left + right) / 2 ))" "$(( (top + bottom) / 2 ))"
  wait_for "the topic field taking keys" "s['typing']"
  type_until "the typed topic" "s['topic'] == '$topic'" "$topic"
  # A click beside the field lets it go (the deck's form after it has a topic field of its own).
  place_of papers_counter || fail "no place for the counter"
  read -r left top right bottom <<<"$place"
  click_at "$((right + 40))" "$(( (top + bottom) / 2 ))"
  wait_for "the topic field let go" "not s['typing'] and s['topic'] == '$topic'"
  place_crop papers_counter 4
  read_exactly "$lang-3d-topic" "26 / 2000" "$crop" 0123456789/

  request deck
  wait_for "the deck form" "s['card'] == 'form' and s['topic'] == ''"
  judge "$lang-4-deck" papers.kind_slides papers.back
  judge_hints "$lang-4a-deck-hint" "$(text_of "$lang" papers.slides_fixed count="$(state_field pages)")"
  request topic
  request generate
  wait_for "the progress" "s['card'] == 'progress' and s['status'] == 'processing'"
  ocr_scale=3 judge "$lang-5-progress" papers.status_processing
  judge_hints "$lang-5a-progress-hints" "$(text_of "$lang" papers.elapsed time=)" "$(text_of "$lang" papers.slow_hint)"
  request finish
  wait_for "the finished paper" "s['status'] == 'completed' and 'papers_open_pptx' in s['places']" 20
  judge "$lang-6-completed" papers.status_completed papers.new

  # Open: the paper is downloaded into the cache under its task and handed to the opener.
  cache="$(state_field cache)"
  rm -f "$work/opened.txt" "$cache/papers/t-9/$paper"
  place_of papers_open_pptx || fail "no place for Open"
  read -r left top right bottom <<<"$place"
  click_at "$(( (left + right) / 2 ))" "$(( (top + bottom) / 2 ))"
  wait_for "the opened paper" "s['downloads'] == 1 and not s['downloading']" 20
  wait_until "the paper at the opener" test -s "$work/opened.txt"
  [ "$(cat "$work/opened.txt")" = "$cache/papers/t-9/$paper" ] ||
    fail "the opener was given \"$(cat "$work/opened.txt")\", not the paper in the cache"
  printf 'PK\003\004' >"$work/expected.docx"
  cmp "$work/expected.docx" "$cache/papers/t-9/$paper" || fail "the opened paper differs"
  [ "$(ls -A "$cache/papers/t-9")" = "$paper" ] || fail "more than the paper in its folder: $(ls -A "$cache/papers/t-9")"
  shoot "$lang-6a-opened"

  if [ "$lang" = en ]; then
    has_words en-6-completed Open Save || fail "no Open and Save: $(all_words en-6-completed)"
    word_langs=eng click_word_when en-7-save Save left
    wait_for "the saved paper" "s['recent'].endswith('saved.docx') and s['downloads'] == 2" 20
    cmp "$work/expected.docx" "$probe_work/saved.docx" || fail "the saved paper differs"
  fi
  request new
  wait_for "the kinds again" "s['card'] == 'kinds' and s['history'] >= 0"
  request delete
  wait_for "the delete confirmation" "s['confirm']"
  ocr_scale=3 ocr_crop=700x320+280+290 judge "$lang-8-delete" papers.delete_title papers.delete_body
  stop_app
done

# --- no token on disk or in the output
for secret in probe-paper-access probe-paper-refresh; do
  if grep -rqF -- "$secret" "$HOME" "$work/app.out" 2>/dev/null; then
    fail "\"$secret\" was found in $(grep -rlF -- "$secret" "$HOME" "$work/app.out" | head -n 3 | tr '\n' ' ')"
  fi
done
echo "$name: passed"
