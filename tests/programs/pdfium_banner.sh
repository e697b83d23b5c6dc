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
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
[ -f "$archive" ] || fail "no archive at $archive"
# The resources without the shipped library.
cp -r "$resources" "$work/resources"
rm -rf "$work/resources/pdfium"
mkdir -p "$work/no-tessdata"

start_run() {
  start_app "$probe" "$work/resources" "$probe_work" "$work/no-tessdata" "$archive"
  xdotool mousemove 620 780
  wait_for "the banner" "s['banner'] and not s['pdfium_installed']"
}

# --- Later hides the banner for the run
start_run
shoot_until 1-banner has_words PDF component Later || fail "no banner: $(all_words 1-banner)"
click_word 1-banner Later
wait_for "the hidden banner" "not s['banner']"
shoot_until 2-later lacks_words Later || fail "the banner is still drawn"
stop_app

# --- the next run offers it again; Download installs the component
start_run
shoot_until 3-banner has_words PDF Download || fail "no banner in the next run: $(all_words 3-banner)"
click_word 3-banner Download
wait_for "the download" "s['pdfium_job'] or s['pdfium_installed']"
shoot 4-downloading
wait_for "the installed component" "s['pdfium_installed'] and not s['banner'] and not s['pdfium_job']"
# The notice stays 4 s: a few shots are taken while it shows and read afterwards.
wait_for "the notice" "'The PDF component is ready.' in s['notices']"
for i in 1 2 3 4 5; do shoot "5-ready-$i"; done
ready=""
for i in 1 2 3 4 5; do has_words "5-ready-$i" ready. && { ready="5-ready-$i"; break; }; done
[ -n "$ready" ] || fail "no notice on the screen: $(all_words 5-ready-1)"
! has_words "$ready" Later || fail "the banner is still drawn: $(all_words "$ready")"
has_words 4-downloading Downloading || echo "$name: the progress went by before its screenshot"
stop_app
echo "$name: ok (screenshots in $artifacts)"
