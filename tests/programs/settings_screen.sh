#!/usr/bin/env bash
# The settings page under Xvfb, read back from the words the probe drew: dark mode writes
# "ui_state.toml" and not "settings.toml"; clicking "Русский" switches the interface and stores
# ui_language at once; with the in-memory secret store a key is saved, found and removed through the
# page's jobs and never reaches a log or settings file; "Save settings" writes and says so; "Find
# automatically" finds Debian's soffice; making the program the default app in temporary XDG folders
# is Applied. Screenshots of every state stay in the artifacts.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=settings_screen
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
[ "${OVISTO_SECRET_STORE:-}" = memory ] || fail "OVISTO_SECRET_STORE must be memory"
config="$XDG_CONFIG_HOME/ovisto-desktop"
settings_file="$config/settings.toml"
ui_file="$config/ui_state.toml"

# The catalogue text of a key in a language.
text_of() {
  /usr/bin/python3 - "$resources/i18n/$1.toml" "$2" <<'PY'
import sys, tomllib
node = tomllib.load(open(sys.argv[1], "rb"))
for part in sys.argv[2].split("."):
    node = node[part]
print(node)
PY
}
# A digest of a file, "absent" when there is none.
digest() { if [ -f "$1" ]; then sha256sum "$1" | cut -d' ' -f1; else echo absent; fi; }

# Our desktop entry in the temporary data folder, so the Default app card has something to assign.
mkdir -p "$XDG_DATA_HOME/applications"
cp "$resources/ovisto-desktop.desktop" "$XDG_DATA_HOME/applications/"
export XDG_DATA_DIRS="$work/share"
mkdir -p "$XDG_DATA_DIRS"

start_app "$probe" "$resources" "$probe_work"
xdotool mousemove 620 790
wait_for "the settings page" "s['route'] == 'settings' and s.get('key_check') == 'done' and s.get('desktop_entry') is True"
shoot_until 1-english has_words Settings Interface Dark || fail "no English settings page: $(all_words 1-english)"

# --- the light theme's controls: the page scrolled down in steps, every field, check box,
# radio button and slider outlined on the white cards (screenshots 1-light-*), then back up
xdotool mousemove 620 500
for part in 1 2 3 4 5 6; do
  for _ in $(seq 1 6); do xdotool click 5; done
  shoot "1-light-$part"
done
for _ in $(seq 1 60); do xdotool click 4; done
xdotool mousemove 620 790
wait_frames 3
shoot_until 1-english has_words Settings Interface Dark || fail "the page did not scroll back up: $(all_words 1-english)"

# --- dark mode: the UI state changes, the settings file does not
before="$(digest "$settings_file")"
word_match=exact click_word 1-english Dark first
wait_for "dark mode" "s['dark_mode'] is True"
wait_until "dark mode in ui_state.toml" grep -q '^dark_mode = true' "$ui_file"
[ "$(digest "$settings_file")" = "$before" ] || fail "dark mode wrote settings.toml"
shoot 2-dark

# --- the interface language
word_match=exact word_langs=rus+eng click_word_when 2-dark "Русский" first
wait_for "the Russian interface" "s['ui_language'] == 'ru' and s['locale'] == 'ru'"
/usr/bin/python3 - "$settings_file" <<'PY' || fail "settings.toml does not hold ui_language = \"ru\""
import sys, tomllib
sys.exit(0 if tomllib.load(open(sys.argv[1], "rb")).get("ui_language") == "ru" else 1)
PY
russian() { words "$1" rus | awk '{ print $5 }' | grep -q "^Настройки" && words "$1" rus | awk '{ print $5 }' | grep -q "^Интерфейс"; }
shoot_until 3-russian russian || fail "the page is not in Russian: $(words 3-russian rus | awk '{ print $5 }' | tr '\n' ' ')"

# --- the API key through the jobs, with the in-memory store
updated="$(text_of ru settings.key_updated)"
key="sk-probe-$RANDOM-secret-key"
put_request save-key "  $key  "
wait_for "the saved key" "s['key_stored'] is True and s['key_job'] == 'none' and '$updated' in s['toasts']"
shoot 4-key-saved
printf '' >"$probe_work/remove-key"
wait_for "the removed key" "s['key_stored'] is False and s['key_job'] == 'none' and s['key_check'] == 'done'"
shoot 5-key-removed

# --- Save settings, the lowest button of the page
saved="$(text_of ru settings.saved)"
xdotool mousemove 620 500
for _ in $(seq 1 40); do xdotool click 5; done
wait_frames 3
shoot 6-bottom
# Its white label on the accent may not read: then it is the row below the lowest line of the
# About card (18 points of card margin, 12 of space and the item spacing, then the 36-point
# button).
bottom_words="$(words 6-bottom rus+eng)"
box="$(echo "$bottom_words" | awk '$5 == "Сохранить" && $1 > 200 && $2 > 600 { print; exit }')"
if [ -n "$box" ]; then
  read -r left top width height _ <<<"$box"
else
  lowest="$(echo "$bottom_words" | awk '$1 > 200 && $1 < 700 && $2 < 735 && $2 > best { best = $2; line = $0 } END { print line }')"
  [ -n "$lowest" ] || fail "nothing read at the bottom of the page: $(echo "$bottom_words" | awk '{ print $5 }' | tr '\n' ' ')"
  read -r left top _ height _ <<<"$lowest"
  width=120
  top="$(awk -v t="$top" -v h="$height" 'BEGIN { print t + h + 46 }')"
  height=36
fi
rm -f "$settings_file"
click_at "$(awk -v l="$left" -v w="$width" 'BEGIN { printf "%d", l + w / 2 }')" \
  "$(awk -v t="$top" -v h="$height" 'BEGIN { printf "%d", t + h / 2 }')"
wait_for "the saved settings" "'$saved' in s['toasts']"
[ -f "$settings_file" ] || fail "Save settings wrote no settings.toml"
/usr/bin/python3 - "$settings_file" <<'PY' || fail "the saved settings.toml does not hold ui_language = \"ru\""
import sys, tomllib
sys.exit(0 if tomllib.load(open(sys.argv[1], "rb")).get("ui_language") == "ru" else 1)
PY
shoot 7-saved

# The key is nowhere but in the store: not in a log, a settings file or the program's output.
if grep -rqF -- "$key" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$work/app.out"; then
  fail "the key was written to: $(grep -rlF -- "$key" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$work/app.out")"
fi

# --- Find automatically
printf '' >"$probe_work/detect"
wait_for "the office search" "s['office_job'] == 'none' and s['soffice_path'] != ''"
found="$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["soffice_path"])' "$state")"
[ -x "$found" ] || fail "the search found no program: $found"
case "$(basename "$found")" in soffice | libreoffice) ;; *) fail "the search found $found" ;; esac
shoot 8-detected

# --- Default app in the temporary XDG folders
applied="$(text_of ru default_apps.applied)"
printf '' >"$probe_work/make-default"
wait_for "the default app" "s['default_app_job'] == 'none' and '$applied' in s['toasts']"
[ "$(xdg-mime query default application/vnd.openxmlformats-officedocument.wordprocessingml.document)" = ovisto-desktop.desktop ] ||
  fail "Word files are not ours: $(xdg-mime query default application/vnd.openxmlformats-officedocument.wordprocessingml.document)"
shoot 9-default-app
stop_app
echo "$name: ok (screenshots in $artifacts)"
