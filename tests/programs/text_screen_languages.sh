#!/usr/bin/env bash
# The text translation screen in each interface language, as a first-time user meets it:
# under Xvfb at 960×640, 1240×820 and 1920×1080, a 600-character paragraph typed into the
# input wraps inside its pane, the pickers show the catalogue's language names, and tesseract
# reads every label of the bars in full (a label may give way to its icon when the bar is
# too narrow, but it is never cut). Screenshots of every state stay in the artifact folder.
set -euo pipefail
app="$1"
artifacts="$2"
catalogues="$3"
name=text_screen_languages
xvfb_size=1920x1080
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

# The catalogue text of a key in a language.
text_of() {
  /usr/bin/python3 - "$catalogues/$1.toml" "$2" <<'PY'
import sys, tomllib
node = tomllib.load(open(sys.argv[1], "rb"))
for part in sys.argv[2].split("."):
    node = node[part]
print(node)
PY
}
# Words tesseract read inside a box "left top right bottom" of the current shot.
words_in() {
  local l="$1" t="$2" r="$3" b="$4"
  awk -v l="$l" -v t="$t" -v r="$r" -v b="$b" '$1 >= l && $2 >= t && $1 + $3 <= r && $2 + $4 <= b' "$read"
}

paragraph="$(/usr/bin/python3 -c 'import sys; w = "salom dunyo bugun havo juda yaxshi va biz birga ishlaymiz".split(); s = " ".join(w * 20); print(s[:600].rstrip())')"

# Every check of one shot at one size: the paragraph wraps inside the input pane, the target
# picker names the language, and the bars' labels read whole. Screenshots are judged until
# they pass or the deadline comes: the program writes no state, and a loaded machine may
# take a while to draw the typed text at a new size. The last failure is in `why`.
judge_size() {
  local shot="$1" lines beyond target first bar labels key
  convert "$artifacts/$shot.png" -crop "${w}x${h}+0+0" +repage "$artifacts/$shot.png"
  read="$work/$shot.read"
  words "$shot" "$ocr" >"$read"

  # The input pane: the left half of the page. Its words stay inside it and fill lines.
  lines="$(words_in 100 110 "$((w / 2 + 40))" "$((h - 60))" |
    awk '$5 ~ /^(salom|dunyo|bugun|havo|juda|yaxshi|va|biz|birga|ishlaymiz)$/ { print int($2 / 8) }' | sort -un | wc -l)"
  [ "$lines" -ge 4 ] || { why="$shot: the paragraph does not wrap in the input ($lines lines read)"; return 1; }
  beyond="$(awk -v m="$((w / 2 + 10))" -v t=110 -v b="$((h - 60))" \
    '$2 > t && $2 < b && $1 < m && $1 + $3 > m + 4 && $5 ~ /^(salom|dunyo|bugun|havo|juda|yaxshi|birga|ishlaymiz)$/' "$read")"
  [ -z "$beyond" ] || { why="$shot: a word runs past the input pane: $beyond"; return 1; }

  # The pickers: the target language by its catalogue name.
  target="$(text_of "$lang" language_names.kaa)"
  first="${target%% *}"
  first="${first:0:4}"  # tesseract reads the q of "Qaraqalpaq" as g now and then
  awk -v w="$first" '$2 < 110 && index($5, w) == 1 { f = 1 } END { exit !f }' "$read" || {
    why="$shot: the target picker does not show \"$target\": $(words_in 0 0 "$w" 110 | awk '{ print $5 }' | tr '\n' ' ')"
    return 1
  }

  # The bars: every word of every label is read whole, or the label is an icon. Words are
  # compared folded (tesseract's English model drops Karakalpak and Uzbek marks) and
  # loosely; a read word that is only the start of a label's word is a cut label.
  bar="$(words_in 100 "$((h - 70))" "$w" "$h" | awk '{ print $5 }' | tr '\n' ' ')"
  labels=()
  for key in history copy save open translate; do labels+=("$(text_of "$lang" "text_translate.$key")"); done
  why="$(/usr/bin/python3 - "$shot" "$size" "$bar" "${labels[@]}" 2>&1 <<'PY'
import difflib, sys, unicodedata
shot, size, bar, labels = sys.argv[1], sys.argv[2], sys.argv[3].split(), sys.argv[4:]
def fold(word):
    word = word.replace("ı", "i").replace("ʻ", "").replace("ʼ", "").replace("’", "").replace("'", "")
    word = unicodedata.normalize("NFKD", word.lower())
    return "".join(c for c in word if c.isalnum() and not unicodedata.combining(c))
read = [fold(w) for w in bar if fold(w)]
def seen(part):
    return any(difflib.SequenceMatcher(None, part, r).ratio() >= 0.75 for r in read)
bad = []
for label in labels:
    for part in map(fold, label.split()):
        if len(part) < 3:
            continue
        if seen(part):
            continue
        cut = [r for r in read if len(r) >= 3 and part.startswith(r[:-1]) and len(r) <= 0.7 * len(part)]
        if cut:
            bad.append(f'"{label}" is cut to "{cut[0]}"')
        elif size == "1920x1080" and labels.index(label) < 3:
            bad.append(f'"{label}" is not read in full')
if bad:
    print(f"{shot}: " + "; ".join(bad) + f" (bar: {' '.join(bar)})")
    sys.exit(1)
PY
)" || return 1
}
# The page's title reads in the header row on the shot (the rail and the home page name
# the page too): one of its words of four letters or more, compared without case and with the
# dotless i folded, since tesseract may miss a letter of the other word ("kst awdarmasi").
shows_title() {
  words "$1" "$ocr" | awk '$2 < 45 && $1 > 100 { print $5 }' | /usr/bin/python3 -c '
import re, sys
fold = lambda w: re.sub(r"\W", "", w.casefold().replace("\u0131", "i"))
wanted = {fold(w) for w in sys.argv[1].split() if len(fold(w)) >= 4}
sys.exit(0 if wanted & {fold(w) for w in sys.stdin.read().split()} else 1)' "$title"
}
# The rail's translation item, clicked again until the page's title reads: on a loaded
# machine the first click may come before the window takes input.
open_page() {
  click_at 48 156
  xdotool mousemove "$((w / 2))" 30
  shoot_seconds=15 shoot_until "$1" shows_title
}

# The pointer moved by a point in the page's empty title row: a new frame, laid out again.
nudge() {
  nudged=$((1 - ${nudged:-0}))
  xdotool mousemove "$((w / 2 + nudged))" 30
}

for lang in uz kaa ru en; do
  case "$lang" in ru) ocr=rus+eng ;; *) ocr=eng ;; esac
  mkdir -p "$XDG_CONFIG_HOME/ovisto-desktop"
  # No advertisements: the fourth run's typing is the fourth translation, which may open an
  # interstitial over the page this run judges.
  printf 'ui_language = "%s"\n\n[ads]\nfree_mode = "none"\n' "$lang" >"$XDG_CONFIG_HOME/ovisto-desktop/settings.toml"
  start_app "$app"
  typed=""
  for size in 1240x820 960x640 1920x1080; do
    w="${size%x*}" h="${size#*x}"
    xdotool windowmove "$window" 0 0 windowsize --sync "$window" "$w" "$h" 2>/dev/null || xdotool windowsize "$window" "$w" "$h"
    if [ -z "$typed" ]; then
      title="$(text_of "$lang" nav.text_translate)"
      retry "$step_seconds" open_page "$lang-open" || fail "$lang: the text translation page does not open: $(all_words "$lang-open" "$ocr")"
      click_at "$((w / 4))" "$((h / 2))"
      xdotool type --delay 8 "$paragraph"
      typed=1
    fi
    xdotool mousemove "$((w / 2))" 30  # no hover, no tooltip
    shot="$lang-$size"
    why=""
    shoot_again=nudge shoot_until "$shot" judge_size || fail "${why:-$shot: not judged}"
  done
  stop_app
done
echo "text_screen_languages: ok (screenshots in $artifacts)"
