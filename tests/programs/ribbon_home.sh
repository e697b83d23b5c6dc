#!/usr/bin/env bash
# Under Xvfb: the ribbon's Home tab in Uzbek and in Russian, at the normal width and in the
# compact form, and with the font family popup open over the loaded list; one screenshot each
# (they stay as the run's artifacts). The words the probe's frame drew show the group captions
# (normal), the family button but no caption (compact) and the first families (popup).
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=ribbon_home
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

# The words drawn in the part of a shot the probe names. Without the probe's words, tesseract
# reads that part (the captions' strip as one line of text), enlarged four times, as it is and
# then thresholded: the outlines of the drop-down lists run into the words inside them unless
# thresholded away, and the small captions read only as they are: `read_texts SHOT LANGS CROP`.
read_texts() {
  local shot="$1" langs="$2" crop="$3" psm=11
  if [ -f "$work/$shot.drawn" ]; then
    ocr_crop="$crop" all_words "$shot"
    return
  fi
  if [ -n "$crop" ]; then
    convert "$artifacts/$shot.png" -crop "$crop" +repage -resize 400% -colorspace gray -threshold 60% \
      "$work/$shot-sharp.png"
    OMP_THREAD_LIMIT=1 tesseract "$work/$shot-sharp.png" - -l "$langs" --psm 6 2>/dev/null | tr '\n' ' '
    convert "$artifacts/$shot.png" -crop "$crop" +repage -resize 400% "$work/$shot-big.png"
    psm=6
  else
    convert "$artifacts/$shot.png" -resize 300% "$work/$shot-big.png"
  fi
  OMP_THREAD_LIMIT=1 tesseract "$work/$shot-big.png" - -l "$langs" --psm "$psm" 2>/dev/null | tr '\n' ' '
}

# Whether every text was read, letter case and the modifier letters of Uzbek aside: each of
# its words among the words read (a word of six letters or more may differ in one letter, as
# the 11 px captions do in tesseract's reading), or the text's letters run together in the
# reading: `texts_read READ-FILE TEXT...`.
texts_read() {
  /usr/bin/python3 - "$@" <<'PY'
import re, sys
def norm(t):
    t = re.sub(r"[\u02bb\u02bc\u2018\u2019`'\u2026.]", "", t.lower())
    return re.sub(r"[^\w\s]", " ", t)
def near(a, b):
    if a == b:
        return True
    if len(a) < 6 or len(a) != len(b):
        return False
    return sum(x != y for x, y in zip(a, b)) <= 1
read = norm(open(sys.argv[1]).read()).split()
joined = "".join(read)
def found(text):
    words = norm(text).split()
    # Words set close together may come back as one.
    return words and (all(any(near(w, r) for r in read) for w in words) or "".join(words) in joined)
texts = sys.argv[2:]
sys.exit(0 if texts and all(found(t) for t in texts) else 1)
PY
}

start_app "$probe" "$resources" "$probe_work"
i=0
for shot in home-uz home-compact-uz home-ru home-compact-ru home-fonts-uz; do
  wait_for "$shot" "s['index'] == $i and s['settled']" 60
  case "$(state_field lang)" in uz) tess=uzb+eng ;; ru) tess=rus+eng ;; esac
  crop="$(state_field crop)"
  mapfile -t texts < <(/usr/bin/python3 -c 'import json,sys; print("\n".join(json.load(open(sys.argv[1]))["texts"]))' "$state")
  absent="$(state_field absent)"
  judge() {
    read_texts "$1" "$tess" "$crop" >"$work/$1.read"
    texts_read "$work/$1.read" "${texts[@]}" || return 1
    [ "$absent" = None ] || ! texts_read "$work/$1.read" "$absent" || fail "$1 shows the caption $absent"
  }
  shoot_seconds=30 shoot_until "$shot" judge ||
    fail "$shot does not show ${texts[*]}: $(cat "$work/$shot.read")"
  echo "$name: $shot shows ${texts[*]}"
  touch "$probe_work/next"
  i=$((i + 1))
done
finish_probe
echo "$name: ok"
