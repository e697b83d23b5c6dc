#!/usr/bin/env bash
# Under Xvfb, read back from the words the probe drew: the program starts on its home screen with
# the greeting and the eight quick actions, in Uzbek by default and in Russian on a first run with a
# Russian locale. Then, on the shell's home screen with a recent list of one existing and one
# deleted file: the Compress tile opens the tools page with the compress tool chosen; the
# translation card opens the text translation page; the deleted file's row reads "File not found",
# ignores clicks on itself and on Open, and its Forget button removes it from "ui_state.toml"; the
# drop zone asks the file chooser (a stand-in on PATH) and opens the chosen PDF in the viewer.
set -euo pipefail
app="$1"
probe="$2"
artifacts="$3"
resources="$4"
name=home_screen
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

# The words read on a shot, lower-cased and without apostrophes, on one line.
lower() { /usr/bin/python3 -c 'import sys; print(sys.stdin.read().lower(), end="")'; }
flat_words() { words "$1" "$2" | awk '{ print $5 }' | tr '\n' ' ' | lower | sed "s/[ʻʼ‘’'\`]//g"; }
# Whether each piece is found inside the words read on the shot (letter case aside).
reads_all() {
  local shot="$1" lang="$2" text
  shift 2
  text=" $(flat_words "$shot" "$lang") "
  for w in "$@"; do
    w="$(echo "$w" | lower)"
    case "$text" in *"$w"*) ;; *) echo "$name: \"$w\" not read on $shot" >&2; return 1 ;; esac
  done
}

# --- the program itself: the home screen first, Uzbek by default, Russian from the locale
first_run() {  # LANG
  stop_app
  rm -rf "$HOME" && mkdir -p "$HOME"
  start_app env LANG="$1" LC_ALL="" LC_MESSAGES="" "$app"
  xdotool mousemove 5 5
}
uz=(nima moqchisiz ochish tarjima tanish zgartirish birlashtirish siqish hujjatdan yozish)
first_run C.UTF-8
shoot_until 1-home-uz reads_all uzb+eng "${uz[@]}" 2>/dev/null || {
  reads_all 1-home-uz uzb+eng "${uz[@]}" || true
  fail "the Uzbek home screen lacks a text: $(flat_words 1-home-uz uzb+eng)"
}
ru=(что хотите открыть перевести распознать конвертировать объединить сжать спросить написать)
first_run ru_RU.UTF-8
shoot_until 2-home-ru reads_all rus+eng "${ru[@]}" 2>/dev/null || {
  reads_all 2-home-ru rus+eng "${ru[@]}" || true
  fail "the Russian home screen lacks a text: $(flat_words 2-home-ru rus+eng)"
}
stop_app

# --- the shell's home screen, in English, driven by clicks
mkdir -p "$work/bin"
rm -rf "$HOME" && mkdir -p "$HOME"
# The stand-in chooser: records that it was asked and answers with the existing PDF.
cat >"$work/bin/zenity" <<CHOOSER
#!/bin/sh
echo "\$@" >"$work/chooser-asked"
echo "$probe_work/files/a.pdf"
CHOOSER
chmod +x "$work/bin/zenity"
start_app env PATH="$work/bin:$PATH" "$probe" "$resources" "$probe_work"
xdotool mousemove 5 5
wait_for "the home screen" "s['route'] == 'home' and s['recent'] == ['a.pdf', 'gone.pdf']"

go_home() {
  touch "$probe_work/go_home"
  wait_for "the way home" "s['route'] == 'home'"
  xdotool mousemove 5 5
}

has_tiles() { has_words "$1" What Merge Compress Ask; }
shoot_until 3-home has_tiles || fail "the home screen lacks its tiles: $(all_words 3-home)"
word_match=exact click_word 3-home Compress first
wait_for "the tools page with the compress tool" "s['route'] == 'tools' and s.get('tool') == 'compress'"
shoot 4-tools
go_home

# The card: its title, white on blue, or else its "Start" line.
card() { has_tiles "$1" && { word_box "$1" Start first || word_box "$1" translation first; }; }
word_match=exact shoot_until 5-home card || fail "the translation card cannot be found: $(all_words 5-home)"
box_centre
click_at "$x" "$y"
wait_for "the text translation page" "s['route'] == 'text_translate'"
shoot 6-text-translate
go_home

# The recent list may lie below the fold: scroll the page to its end.
xdotool mousemove 620 600
for _ in 1 2 3 4 5 6 7 8; do xdotool click 5; wait_frames 1; done
has_missing() { has_words "$1" found gone.pdf; }
shoot_until 7-recent has_missing || fail "the deleted file does not read as missing: $(all_words 7-recent)"
# The row's detail ends 8 + 4 points before the first of its four 34-point buttons, which
# stand 4 apart: Open, Translate, Show in folder, Forget.
read -r detail_right row_y <<<"$(words 7-recent | awk '$5 == "found" { printf "%d %d\n", $1 + $3, $2 + $4 / 2; exit }')"
[ -n "${detail_right:-}" ] || fail "no detail text of the deleted file"
button_x() { echo $((detail_right + 12 + 17 + $1 * 38)); }
word_match=exact click_word 7-recent gone.pdf first
click_at "$(button_x 0)" "$row_y"
wait_frames 3
wait_for "a row that ignored the clicks" "s['route'] == 'home' and s['recent'] == ['a.pdf', 'gone.pdf']"
shoot 8-ignored
click_at "$(button_x 3)" "$row_y"
wait_for "the forgotten file" "s['recent'] == ['a.pdf']"
/usr/bin/python3 - "$XDG_CONFIG_HOME" <<'PY' || fail "ui_state.toml still lists the deleted file"
import pathlib, sys, tomllib
found = list(pathlib.Path(sys.argv[1]).rglob("ui_state.toml"))
assert found, "no ui_state.toml"
text = found[0].read_text()
state = tomllib.loads(text)
assert "gone.pdf" not in text and "a.pdf" in text, text
PY
xdotool mousemove 5 5
shoot_seconds=20 shoot_until 9-forgotten has_words Recent || true

# The drop zone asks the chooser and opens what it answers.
xdotool mousemove 620 300
for _ in 1 2 3 4 5 6 7 8; do xdotool click 4; wait_frames 1; done
xdotool mousemove 5 5
word_match=exact click_word_when 10-home Drop first
wait_for "the viewer with the chosen file" "s['route'] == 'viewer'"
[ -s "$work/chooser-asked" ] || fail "the chooser was not asked"
grep -q -- "--file-selection" "$work/chooser-asked" || fail "the chooser was asked oddly: $(cat "$work/chooser-asked")"
shoot 11-viewer
stop_app
echo "$name: ok (screenshots in $artifacts)"
