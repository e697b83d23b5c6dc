#!/usr/bin/env bash
# Under Xvfb: a first run without internet on a scanned PDF (an English and an Uzbek page,
# pictures only). Nothing is served and the download sources refuse at once; the system's
# tessdata (Debian's) is all there is. The language step marks neither English nor Uzbek for
# download, the run in eng+uzb downloads nothing, and each page's text is within a character
# error rate of 1 % of its source (apostrophes folded). Both themes are shot.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
tessdata="${4:-/usr/share/tesseract-ocr/5/tessdata}"
name=ocr_offline
# The system's tessdata is named for this run (the others keep it out).
export OVISTO_SYSTEM_TESSDATA="$tessdata"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
for code in eng uzb; do
  [ -f "$tessdata/$code.traineddata" ] || fail "no $code.traineddata in $tessdata (scripts/deps.sh installs it)"
done

start_app "$probe" "$resources" "$probe_work" "$tessdata" offline
xdotool mousemove 1200 800
wait_for "the empty screen" "s['phase'] == 'empty'"

touch "$probe_work/open"
wait_for "the language panel" "s['phase'] == 'languages'"
touch "$probe_work/choose"
wait_for "the chosen languages" "s['chosen'] == ['eng', 'uzb']"
wait_for "English and Uzbek listed as installed" "{'eng', 'uzb'} <= set(s['installed'])"
wait_for "no download mark on English or Uzbek" "not {'eng', 'uzb'} & set(s['downloads'])"
shoot 1-languages-dark

# Start by Enter, which the language panel takes as its start button; tried again while the
# probe still shows the panel.
focus_window
for attempt in 1 2 3 4 5; do
  press Return
  wait_frames 3
  /usr/bin/python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1]))["phase"] == "languages")' "$state" && break
  shoot "1-languages-retry-$attempt"
done
wait_for "the run" "s['phase'] in ('running', 'done')"
wait_for "the recognised pages" "s['phase'] == 'done'" $((300 * ${OVISTO_TIME_SCALE:-1}))
"$(dirname "$0")/recognised_pages.py" "$state" "$probe_work/sources.json" ocr,ocr 0:eng 1:uzb ||
  fail "recognised pages differ from their sources"
# Nothing was downloaded: the system's data served both languages.
[ "$(state_field stored_models)" = 0 ] || fail "recognition data was downloaded: $(state_field stored_models)"
shoot_until 2-result-dark has_any_case council || fail "the result reads: $(all_words 2-result-dark)"
touch "$probe_work/light"
wait_for "the light theme" "not s['dark_mode']"
shoot 3-result-light
echo "$name: ok"
