#!/usr/bin/env bash
# Under Xvfb: a first run in Karakalpak without internet on a scanned PDF (an English and an
# Uzbek page, pictures only), the system's tessdata (Debian's) all there is. The language step
# is given Karakalpak (Latin), whose data is nowhere, beside English and Uzbek: before the run
# it names Karakalpak as not installed and English and Uzbek as what a run without a
# connection reads with, in Karakalpak. The run then downloads nothing, ends without an error,
# and each page's text is within a character error rate of 1 % of its source.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
tessdata="${4:-/usr/share/tesseract-ocr/5/tessdata}"
name=ocr_offline_missing
# The system's tessdata is named for this run (the others keep it out).
export OVISTO_SYSTEM_TESSDATA="$tessdata"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
for code in eng uzb; do
  [ -f "$tessdata/$code.traineddata" ] || fail "no $code.traineddata in $tessdata (scripts/deps.sh installs it)"
done
[ ! -f "$tessdata/kaa_Latn.traineddata" ] || fail "$tessdata holds Karakalpak data: the run needs it missing"

start_app "$probe" "$resources" "$probe_work" "$tessdata" offline_missing
xdotool mousemove 1200 800
wait_for "the empty screen" "s['phase'] == 'empty'"

touch "$probe_work/open"
wait_for "the language panel" "s['phase'] == 'languages'"
touch "$probe_work/choose"
wait_for "the chosen languages" "s['chosen'] == ['kaa_Latn', 'eng', 'uzb']"
wait_for "English and Uzbek listed as installed" "{'eng', 'uzb'} <= set(s['installed'])"
wait_for "Karakalpak named as missing before the run" "s['missing'] == ['kaa_Latn']"
# The notice is the catalogue's Karakalpak text, naming what is missing and what is read with.
/usr/bin/python3 - "$state" "$resources/i18n/kaa.toml" <<'PY' || fail "the notice before the run reads: $(state_field missing_notice)"
import json, sys, tomllib
s = json.load(open(sys.argv[1]))
kaa = tomllib.load(open(sys.argv[2], "rb"))
start = kaa["ocr_start"]
want = start["missing_some"].replace("{languages}", start["kaa_latn"]).replace(
    "{installed}", start["eng"] + ", " + start["uzb"])
sys.exit(0 if s["missing_notice"] == want else 1)
PY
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
[ -z "$(state_field run_error)" ] || fail "the run failed: $(state_field run_error)"
"$(dirname "$0")/recognised_pages.py" "$state" "$probe_work/sources.json" ocr,ocr 0:eng 1:uzb ||
  fail "recognised pages differ from their sources"
[ "$(state_field stored_models)" = 0 ] || fail "recognition data was downloaded: $(state_field stored_models)"
shoot 2-result-dark
echo "$name: ok"
