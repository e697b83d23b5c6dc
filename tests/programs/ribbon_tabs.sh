#!/usr/bin/env bash
# Under Xvfb: the ribbon's Insert, Layout, Review, View and Table tabs in Uzbek and in
# Russian, at the normal and at the compact width, one screenshot each (they stay as the
# run's artifacts); at the normal width tesseract, in the tab's language, reads every group
# caption under the controls. The compact ribbon has no captions.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=ribbon_tabs
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

# The captions not found among the words drawn (or, without a probe, read) (letter case, the modifier
# letters and "&" aside): `captions_missing WORDS-FILE CAPTION...`; prints them, 0 when none.
# The captions are 11 px in the weak colour: a word counts as read when a word read matches
# at least 3/4 of its letters in order (a short "Imlo" comes back as "Irmilo").
captions_missing() {
  /usr/bin/python3 - "$@" <<'PY'
import difflib, re, sys
def norm(t):
    t = re.sub(r"[\u02bb\u02bc\u2018\u2019`'&]", "", t.lower())
    return re.sub(r"[^\w\s]", " ", t)
read = norm(open(sys.argv[1]).read()).split()
def found(word):
    return any(word == r or difflib.SequenceMatcher(None, word, r).ratio() >= 0.75 for r in read)
missing = [c for c in sys.argv[2:] if not all(found(w) for w in norm(c).split())]
print(" | ".join(missing))
sys.exit(1 if missing else 0)
PY
}

start_app "$probe" "$resources" "$probe_work"
i=0
for lang in uz ru; do
  case "$lang" in uz) tess=uzb ;; ru) tess=rus ;; esac
  for form in normal compact; do
    for tab in insert layout review view table; do
      shot="$tab-$form-$lang"
      wait_for "$shot" "s['index'] == $i and s['settled']"
      if [ "$form" = normal ]; then
        mapfile -t captions < <(/usr/bin/python3 -c 'import json,sys; print("\n".join(json.load(open(sys.argv[1]))["captions"]))' "$state")
        # The ribbon's band only, three times enlarged: the captions are 11 px.
        judge() { ocr_crop=1240x150+0+0 ocr_scale=3 all_words "$1" "$tess" >"$work/$1.read"; captions_missing "$work/$1.read" "${captions[@]}" >"$work/$1.missing"; }
        shoot_seconds=30 shoot_until "$shot" judge ||
          fail "$shot lacks the captions \"$(cat "$work/$shot.missing")\": $(cat "$work/$shot.read")"
        echo "$name: $shot shows ${captions[*]}"
      else
        shoot "$shot"
        [ "$(state_field compact)" = True ] || fail "$shot is not compact"
        echo "$name: $shot shot"
      fi
      touch "$probe_work/next"
      i=$((i + 1))
    done
  done
done
finish_probe
echo "$name: ok"
