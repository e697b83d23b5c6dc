#!/usr/bin/env bash
# Under Xvfb: the four editor dialogs (insert link, page setup, paragraph settings, word
# count) in Uzbek and in Russian, one screenshot each (they stay as the run's artifacts);
# each dialog's title is among the words the probe's frame drew.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=dialogs
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

# Whether every word of the title is among the words drawn (letter case, quotes and
# the modifier letters of Uzbek aside): `title_read TITLE WORDS-FILE`.
title_read() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import re, sys
def norm(t):
    t = re.sub(r"[\u02bb\u02bc\u2018\u2019`'\u2026.]", "", t.lower())
    return re.sub(r"[^\w\s]", "", t)
title = norm(sys.argv[1]).split()
read = norm(open(sys.argv[2]).read())
sys.exit(0 if title and all(w in read for w in title) else 1)
PY
}

start_app "$probe" "$resources" "$probe_work"
i=0
for lang in uz ru; do
  case "$lang" in uz) tess=uzb ;; ru) tess=rus ;; esac
  for dialog in link page-setup paragraph word-count; do
    shot="$dialog-$lang"
    wait_for "$shot" "s['index'] == $i and s['settled']"
    title="$(state_field title)"
    # Without the probe's words, read three times enlarged: at two, the ellipsis after a title
    # runs into its last letter.
    judge() { ocr_scale=3 all_words "$1" "$tess" >"$work/$1.read"; title_read "$title" "$work/$1.read"; }
    shoot_seconds=30 shoot_until "$shot" judge ||
      fail "$shot does not show \"$title\": $(cat "$work/$shot.read")"
    echo "$name: $shot shows \"$title\""
    touch "$probe_work/next"
    i=$((i + 1))
  done
done
finish_probe
echo "$name: ok"
