#!/usr/bin/env bash
# Under Xvfb: the rich editor showing a twelve-page document in the print layout at 100 %,
# multiple pages, page width and the web layout, in both themes, one screenshot each (kept
# as the run's artifacts). The text engine paints the header at the top of the first page, the
# footer and the footnote at its foot, all three on the pages at half size, and no header in
# the web layout, as the probe's state tells; tesseract reads them too where they are legible
# (100 % or more, or capitals 12 px high).
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=rich_editor
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

# Whether every word of a text is among the words read: `text_read TEXT WORDS-FILE`.
text_read() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import re, sys
norm = lambda t: re.sub(r"[^\w\s]", "", t.lower())
want = norm(sys.argv[1]).split()
read = norm(open(sys.argv[2]).read()).split()
sys.exit(0 if want and all(w in read for w in want) else 1)
PY
}

# Whether the text engine painted a text: every word of it among those of one text painted in
# the frame; prints the cap height (px) it was painted with. `painted TEXT`
painted() {
  /usr/bin/python3 - "$state" "$1" <<'PY'
import json, re, sys
words = lambda t: set(re.sub(r"[^\w\s]", " ", t.lower()).split())
s, want = json.load(open(sys.argv[1])), words(sys.argv[2])
caps = [t["cap"] for t in s["painted"] if want and want <= words(t["text"])]
print(min(caps) if caps else "")
sys.exit(0 if caps else 1)
PY
}
# Whether text painted with capitals CAP px high at the state's zoom is legible to tesseract.
legible() { awk -v z="$(state_field zoom)" -v c="$1" 'BEGIN { exit !(z >= 1 || c >= 12) }'; }

start_app "$probe" "$resources" "$probe_work"
i=0
for theme in light dark; do
  for layout in print print-foot multiple page-width web; do
    shot="$layout-$theme"
    wait_for "$shot" "s['index'] == $i and s['settled']"
    header="$(state_field header)"
    footer="$(state_field footer)"
    echo "$name: $shot: $(state_field pages) pages, $(state_field columns) columns, zoom $(state_field zoom)"
    # What was painted first, at every zoom.
    if [ "$layout" = web ]; then
      ! painted "$header" >/dev/null || fail "the web layout paints the header"
    else
      texts=("$header")
      [ "$layout" = print-foot ] && texts=("$footer" "$(state_field note)")
      [ "$layout" = multiple ] && texts+=("$footer" "$(state_field note)")
      cap=100
      for text in "${texts[@]}"; do
        c="$(painted "$text")" || fail "the editor did not paint \"$text\" on $shot"
        cap="$(awk -v a="$cap" -v b="$c" 'BEGIN { print (b < a) ? b : a }')"
      done
      echo "$name: $shot: painted ${texts[*]} (capitals $cap px)"
    fi
    # Then what a screenshot reads as, where the text is legible.
    if [ "$layout" = web ]; then
      shoot "$shot"
      words_from=ocr all_words "$shot" >"$work/$shot.read"
      ! text_read "$header" "$work/$shot.read" || fail "the web layout shows the header: $(cat "$work/$shot.read")"
    elif ! legible "$cap"; then
      # Pages at half size: too small to read, and what tesseract makes of them depends on the
      # processor; the state told what was painted, the shot is kept.
      shoot "$shot"
    elif [ "$layout" = print-foot ]; then
      note="$(state_field note)"
      judge() {
        words_from=ocr ocr_scale=3 all_words "$1" >"$work/$1.read"
        text_read "$footer" "$work/$1.read" && text_read "$note" "$work/$1.read"
      }
      shoot_seconds=30 shoot_until "$shot" judge ||
        fail "tesseract did not read the footer and the footnote on $shot: $(cat "$work/$shot.read")"
      echo "$name: $shot shows \"$footer\" and \"$note\""
    else
      judge() {
        words_from=ocr ocr_scale=3 all_words "$1" >"$work/$1.read"
        text_read "$header" "$work/$1.read"
      }
      shoot_seconds=30 shoot_until "$shot" judge ||
        fail "tesseract did not read the header on $shot: $(cat "$work/$shot.read")"
      echo "$name: $shot shows \"$header\""
    fi
    touch "$probe_work/next"
    i=$((i + 1))
  done
done
retry 30 ended || fail "the probe did not end"
rc=0
wait "$app_pid" || rc=$?
app_pid=""
[ "$rc" -eq 0 ] || fail "the probe ended with status $rc"
echo "$name: ok"
