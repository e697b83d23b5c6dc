#!/usr/bin/env bash
# Under Xvfb, with resources that lack the PDF library: the banner offers the component;
# "Later" hides it for the run; in the next run Download shows its progress, then "The PDF
# component is ready." and the banner is gone. The build's own archive is served on loopback.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
archive="$4"
name=pdfium_banner
state=""
fail_context() { if [ -n "$state" ] && [ -f "$state" ]; then cat "$state"; fi; }
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
[ -f "$archive" ] || fail "no archive at $archive"
state="$work/probe/state.json"
mkdir -p "$work/probe"
# The resources without the shipped library.
cp -r "$resources" "$work/resources"
rm -rf "$work/resources/pdfium"

lacks_words() { ! has_words "$@"; }
click_word() {
  local shot="$1" word="$2" box left top width height
  box="$(words "$shot" | awk -v w="$word" 'index($5, w) == 1 && (best == "" || $2 < best) { best = $2; line = $0 } END { print line }')"
  [ -n "$box" ] || fail "no \"$word\" on $shot: $(all_words "$shot")"
  read -r left top width height _ <<<"$box"
  xdotool mousemove "$(awk -v l="$left" -v w="$width" 'BEGIN { printf "%d", l + w / 2 }')" \
                    "$(awk -v t="$top" -v h="$height" 'BEGIN { printf "%d", t + h / 2 }')" click 1
  sleep 0.3
}
start_probe() {
  rm -f "$state"
  "$probe" "$work/resources" "$work/probe" "$work/no-tessdata" "$archive" >"$work/app.out" 2>&1 &
  app_pid=$!
  timeout 60 xdotool search --sync --classname ovisto-desktop >/dev/null 2>&1 || fail "no window"
  xdotool mousemove 620 780
  wait_for "the banner" "s['banner'] and not s['pdfium_installed']"
}
mkdir -p "$work/no-tessdata"

# --- Later hides the banner for the run
start_probe
shoot_until 1-banner has_words PDF component Later || fail "no banner: $(all_words 1-banner)"
click_word 1-banner Later
wait_for "the hidden banner" "not s['banner']"
shoot_until 2-later lacks_words Later || fail "the banner is still drawn"
stop_app

# --- the next run offers it again; Download installs the component
start_probe
shoot_until 3-banner has_words PDF Download || fail "no banner in the next run: $(all_words 3-banner)"
click_word 3-banner Download
wait_for "the download" "s['pdfium_job'] or s['pdfium_installed']"
shoot 4-downloading
wait_for "the installed component" "s['pdfium_installed'] and not s['banner'] and not s['pdfium_job']"
# The notice stays 4 s: the shot is taken at once and read afterwards.
shoot 5-ready
wait_for "the notice" "'The PDF component is ready.' in s['notices']"
has_words 5-ready ready. || fail "no notice on the screen: $(all_words 5-ready)"
! has_words 5-ready Later || fail "the banner is still drawn: $(all_words 5-ready)"
has_words 4-downloading Downloading || echo "$name: the progress went by before its screenshot"
stop_app
echo "$name: ok (screenshots in $artifacts)"
