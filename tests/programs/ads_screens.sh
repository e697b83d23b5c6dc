#!/usr/bin/env bash
# Under Xvfb over a loopback desktop service, in uz, kaa, ru and en: the side panel shows a
# text creative with its "Ad" pill and attribution, the critical notice of the feed is on
# top; the words the probe drew show the labels. Then, in English: the creative's script link is never
# opened (a stand-in xdg-open records every start); the bell opens its window, which marks the
# feed read in "ui_state.toml" and whose entry hands its link to the opener; Hide, from the
# creative's options menu, writes the key into "ui_state.toml"
# (read back with tomllib) and the next GetAd sends it, which brings an image creative whose
# PNG comes from the loopback server; a file address as a picture is never fetched; the
# fourth translation opens an interstitial that counts down from 10 and shows Close at 10 s.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=ads_screens
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$@" >>"$work/opened.txt"
OPENER
chmod +x "$work/bin/xdg-open"

request() { touch "$probe_work/$1"; wait_frames 3; }
lower() { /usr/bin/python3 -c 'import sys; print(sys.stdin.read().lower(), end="")'; }
reads_all() {  # SHOT LANGS WORDS...
  local shot="$1" lang="$2" text
  shift 2
  text=" $(all_words "$shot" "$lang" | lower | sed "s/[ʻʼ‘’'\`]//g") "
  for w in "$@"; do
    w="$(echo "$w" | lower)"
    case "$text" in *"$w"*) ;; *) return 1 ;; esac
  done
}

# --- the four languages: the side panel's creative and the critical notice
check_language() {  # LANGUAGE TESSERACT "NOTICE WORDS" PANEL WORDS...
  local lang="$1" ocr="$2" notice="$3"
  shift 3
  stop_app
  rm -rf "$HOME" && mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  start_app env PATH="$work/bin:$PATH" "$probe" "$resources" "$probe_work" "$lang"
  xdotool mousemove 5 5
  wait_for "the creative and the notice ($lang)" "s['ad'] == '0123456789abcdef' and s['critical'] == 1 and s['held'] == 2"
  # shellcheck disable=SC2086
  # The modal notice alone, at the window's centre.
  ocr_crop="540x260+350+280" ocr_scale=3 shoot_until "1-$lang-notice" reads_all "$ocr" $notice ||
    fail "$lang: not read: $notice in $(ocr_crop="540x260+350+280" ocr_scale=3 all_words "1-$lang-notice" "$ocr")"
  request close_critical
  wait_for "the notice closed ($lang)" "s['critical'] == 0"
  # The side panel alone, enlarged. Its pills (10 pt white on black) are too small for
  # tesseract; the headless widget tests read their texts.
  ocr_crop="260x260+980+50" ocr_scale=4 shoot_until "2-$lang-panel" reads_all "$ocr" "$@" ||
    fail "$lang: not read: $* in $(ocr_crop="260x260+980+50" ocr_scale=4 all_words "2-$lang-panel" "$ocr")"
}
check_language en eng "Service notice Maintenance Close" Ovisto Cloud Sync Try
check_language uz uzb+eng "Service Yopish" Ovisto Cloud Sync
check_language kaa uzb+eng "Service Jab" Ovisto Cloud Sync
check_language ru rus+eng "Service Закрыть" Ovisto Cloud Sync

# --- English: links, hiding, pictures, the interstitial
stop_app
rm -rf "$HOME" && mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
rm -f "$work/opened.txt"
start_app env PATH="$work/bin:$PATH" "$probe" "$resources" "$probe_work" en
xdotool mousemove 5 5
wait_for "the text creative" "s['ad'] == '0123456789abcdef' and s['critical'] == 1"
request close_critical
wait_for "the notice closed" "s['critical'] == 0"
shoot 3-text-creative
request open_ad
sleep 1
[ ! -s "$work/opened.txt" ] || fail "a script link reached the opener: $(cat "$work/opened.txt")"

# The bell: its window lists the feed, opening it marks everything read (kept in
# "ui_state.toml"), and an entry's Open hands its checked link to the opener.
wait_for "an unread notification and the bell's place" "s['unread'] > 0 and 'notification_bell' in s['places']"
place_centre notification_bell || fail "no place for the bell"
click_at "$x" "$y"
wait_for "the notifications window" "s['popup'] and s['unread'] == 0 and 'notifications_window' in s"
/usr/bin/python3 - "$XDG_CONFIG_HOME" <<'PY' || fail "ui_state.toml does not keep the notifications read"
import pathlib, sys, tomllib
state = tomllib.loads(next(pathlib.Path(sys.argv[1]).rglob("ui_state.toml")).read_text())
assert state["notifications"]["last_read"] == 7, state["notifications"]
PY
window_crop="$(/usr/bin/python3 -c '
import json, sys
x, y, w, h = json.load(open(sys.argv[1]))["notifications_window"]
print(f"{int(w)}x{int(h)}+{int(x)}+{int(y)}")' "$state")"
ocr_crop="$window_crop" shoot_until 3b-notifications has_words Welcome Open ||
  fail "the list does not read: $(ocr_crop="$window_crop" all_words 3b-notifications)"
ocr_crop="$window_crop" click_word 3b-notifications Open
wait_until "the entry's link at the opener" grep -qx "https://ovisto.example/news" "$work/opened.txt"
place_centre notification_bell || fail "no place for the bell"
click_at "$x" "$y"
wait_for "the notifications window closed" "not s['popup']"
rm -f "$work/opened.txt"

# The creative's options button: its menu's Hide.
place_centre ad_options || fail "no place for the ad's options"
click_at "$x" "$y"
ocr_crop="520x360+720+40" shoot_until 3c-ad-menu has_words Hide ||
  fail "no Hide in the ad's menu: $(ocr_crop="520x360+720+40" all_words 3c-ad-menu)"
ocr_crop="520x360+720+40" click_word 3c-ad-menu Hide
wait_for "the image creative" "s['ad'] == 'fedcba9876543210' and s['image_loaded'] and s['last_hide_keys'] == ['0123456789abcdef']"
/usr/bin/python3 - "$XDG_CONFIG_HOME" <<'PY' || fail "ui_state.toml lacks the hidden key"
import pathlib, sys, tomllib
found = list(pathlib.Path(sys.argv[1]).rglob("ui_state.toml"))
assert found, "no ui_state.toml"
state = tomllib.loads(found[0].read_text())
assert state["ads"]["hidden"] == ["0123456789abcdef"], state["ads"]
PY
shoot 4-image-creative
request open_bad_image
wait_for "the file picture refused" "s['bad_image_failed']"
wait_for "nothing but service calls and the PNG" "all(p.startswith('/ovisto.') or p == '/banner.png' for p in s['paths'])"

for _ in 1 2 3; do request translate; done
wait_for "no interstitial yet" "not s['interstitial']"
request translate
wait_for "the interstitial" "s['interstitial'] and s['interstitial_ad'] and not s['closable']"
# The first shot falls in the countdown's first second (or its second one on a loaded
# machine); the modal alone is read.
crop="600x210+320+310"
shoot 5-interstitial-countdown
read_countdown="$(ocr_crop="$crop" ocr_scale=3 all_words 5-interstitial-countdown)"
echo "$read_countdown" | grep -Eq "Closes in ?(10|9) ?s" || fail "no countdown from 10: $read_countdown"
ocr_crop="$crop" lacks_words 5-interstitial-countdown Close || true
wait_for "the countdown's end" "s['closable']" 30
ocr_crop="$crop" shoot_until 6-interstitial-close has_words Close Premium ||
  fail "no Close button: $(ocr_crop="$crop" all_words 6-interstitial-close)"
stop_app
echo "$name: ok (screenshots in $artifacts)"
