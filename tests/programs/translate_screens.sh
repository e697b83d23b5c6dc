#!/usr/bin/env bash
# Under Xvfb, driven with xdotool like a user: the text translation screen translates typed
# text through the loopback translation service and shows the online source; the script
# switch gives Cyrillic output; the languages screen lists the served model's packs,
# installs the model with progress, adds and removes a pack; then, with the service down
# and offline translation on, the same text comes from the offline engine and the
# indicator says so. Screenshots of every state stay in the artifact folder.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=translate_screens
ocr_scale=3  # the source chip's small label
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

has_word() { word_langs="${3:-eng}" word_box "$1" "$2"; }
word_top() { if word_box "$1" "$2" first; then awk '{ print $2 }' <<<"$box"; fi; }
start_probe() {
  start_app "$probe" "$resources" "$probe_work" "$1"
  xdotool mousemove 620 700
  focus_window
  wait_for "the text translation screen" "s['route'] == 'text_translate'"
}
# The input's hint clicked, then the text typed into the field, which the probe sees.
type_text() {
  click_word_when "$1" Type
  xdotool type --delay 40 "salom dunyo"
  wait_for "the typed text" "s['input'] == 'salom dunyo'"
}

# --- online: the service's translation, then the Cyrillic script
start_probe online
type_text 1-start
wait_for "the service's translation" "s['output'] == 'Hello world from the service' and s['source'] == 'online'"
shoot_until 2-online has_word "Online" || fail "the source indicator does not say Online: $(words 2-online | awk '{ print $5 }' | tr '\n' ' ')"
# The mode button sits beside the outlined language lists, whose edges tesseract reads into
# the row's words at this enlargement unless thresholded away (the rail's "Latin" would be
# the top one read).
ocr_prep="-colorspace gray -threshold 60%" click_word 2-online "Latin"
wait_for "script mode" "s['mode'] == 'script'"
press ctrl+Return
wait_for "the Cyrillic text" "s['output'] == 'салом дунё'"
# The output pane's outline lets its text read only once thresholded (at this enlargement).
ocr_prep="-colorspace gray -threshold 60%" shoot_until 3-cyrillic has_word "салом" rus ||
  fail "no Cyrillic output on the screen: $(ocr_prep="-colorspace gray -threshold 60%" words 3-cyrillic rus | awk '{ print $5 }' | tr '\n' ' ')"

# --- the languages screen: the served packs, install with progress, add and remove a pack
# The rail's Settings item is pinned at its foot, above the theme switch (its small label
# does not read reliably).
click_at 48 720
wait_for "the settings page" "s['route'] == 'settings'"
shoot_until 4-settings has_word "Languages" || fail "no Languages entry on the settings page"
click_word 4-settings "Languages"
wait_for "the languages screen with the served manifest" "s['route'] == 'languages' and s['remote']"
lists_packs() { for pack in English Uzbek Russian; do has_word "$1" "$pack" || return 1; done; }
shoot_until 5-languages lists_packs ||
  fail "the served packs are not all listed: $(words 5-languages | awk '{ print $5 }' | tr '\n' ' ')"
# The core model's button sits at the right end of the "Core model" line; its white-on-blue
# label does not read, so it is found from that line and its blue fill (the side panel and
# the page width decide where the line ends).
core="$(word_top 5-languages Core)"
[ -n "$core" ] || fail "no core model line"
row="$(awk -v t="$core" 'BEGIN { printf "%d", t + 12 }')"
blue="$(convert "$artifacts/5-languages.png" -crop "2000x1+0+$row" +repage txt:- |
  awk -F'[,:]' 'tolower($0) ~ /#2563eb/ { x = $1 } END { print x }')"
[ -n "$blue" ] || fail "no core model button on the core model line"
click_at "$((blue - 16))" "$row"
wait_for "the model download" "s['job'] or 'eng_Latn' in s['installed']"
shoot 6-progress
wait_for "the installed model" "not s['job'] and 'eng_Latn' in s['installed'] and 'uzn_Latn' in s['installed'] and 'rus_Cyrl' in s['available']"
shoot_until 7-installed has_word "Installed" || fail "no installed mark after the download"
russian="$(word_top 7-installed Russian)"
[ -n "$russian" ] || fail "no Russian row after the install"
click_word 7-installed "Download" near "$russian"
wait_for "the added pack" "not s['job'] and 'rus_Cyrl' in s['installed'] and 'rus_Cyrl.gguf' in s['files']"
shoot_until 8-pack-added has_word "Remove" || fail "no Remove button after the pack was added"
russian="$(word_top 8-pack-added Russian)"
click_word 8-pack-added "Remove" near "$russian"
wait_for "the removed pack" "'rus_Cyrl' in s['available'] and 'rus_Cyrl.gguf' not in s['files'] and any('removed' in t for t in s['toasts'])"
shoot 9-pack-removed
stop_app

# --- offline: the service is down, offline translation is on
start_probe offline
expected="$(state_field expected_offline)"
case "$expected" in ""|error:*) fail "no offline reference translation: $expected" ;; esac
type_text 10-offline-start
wait_for "the offline engine's translation" "s['output'] == s['expected_offline'] and s['source'].startswith('model:')"
shoot_until 11-offline has_word "Offline" || fail "the source indicator does not say Offline: $(words 11-offline | awk '{ print $5 }' | tr '\n' ' ')"
stop_app
echo "translate_screens: ok (screenshots in $artifacts)"
