#!/usr/bin/env bash
# The papers screen under Xvfb over a loopback documents service, read back by tesseract, in
# Uzbek, Karakalpak, Russian and English: the signed-out card, the kinds with their quota
# lines and the history, a referat form with its page slider and counter, a deck form with
# its fixed slide count, the progress card with the elapsed time and the slow hint, the
# finished card with Open and Save per format, and the delete confirmation. In English Save
# is clicked and a stand-in chooser takes the file. Last, the token is looked for in every
# file and output of the run. Screenshots of every state stay in the artifacts.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=papers_screens
xvfb_size=1600x1000
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
[ "${OVISTO_SECRET_STORE:-}" = memory ] || fail "OVISTO_SECRET_STORE must be memory"

text_of() {
  /usr/bin/python3 -c 'import sys, tomllib
v = tomllib.load(open(sys.argv[1], "rb"))
for k in sys.argv[2].split("."): v = v[k]
print(v)' "$resources/i18n/$1.toml" "$2"
}
# Whether a shot reads at least half (and at least one) of the words of four letters or more
# of the given texts, letter case, accents, apostrophes and the dotless i aside. A word of six
# letters or more may come back with one letter misread (tesseract reads Karakalpak's q as g).
reads() {
  local shot="$1"
  shift
  all_words "$shot" "$ocr" | /usr/bin/python3 -c '
import re, sys, unicodedata
bare = lambda w: "".join(c for c in unicodedata.normalize("NFKD", w) if not unicodedata.combining(c))
fold = lambda w: re.sub(r"[\W\u02bb\u02bc]", "", bare(w.casefold().replace("\u0131", "i")))
wanted = {fold(w) for t in sys.argv[1:] for w in t.split() if len(fold(w)) >= 4}
found = {fold(w) for w in sys.stdin.read().split()}
def near(a, b):
    return len(a) >= 6 and len(a) == len(b) and sum(x != y for x, y in zip(a, b)) <= 1
hits = {w for w in wanted if w in found or any(near(w, f) for f in found)}
sys.exit(0 if wanted and len(hits) * 2 >= len(wanted) else 1)' "$@"
}
judge() {
  local shot="$1" texts=() k
  shift
  for k in "$@"; do texts+=("$(text_of "$lang" "$k")"); done
  shoot_until "$shot" reads "${texts[@]}" || fail "$shot does not read ${texts[*]}: $(all_words "$shot" "$ocr")"
}
request() { printf '' >"$probe_work/$1"; }

# The stand-in chooser of Save answers with a path in the work folder.
mkdir -p "$work/bin"
cat >"$work/bin/zenity" <<CHOOSER
#!/bin/sh
echo "$probe_work/saved.docx"
CHOOSER
chmod +x "$work/bin/zenity"
export PATH="$work/bin:$PATH"

for lang in ${papers_langs:-en uz kaa ru}; do
  case "$lang" in ru) ocr=rus+eng ;; en) ocr=eng ;; *) ocr=uzb+eng ;; esac
  start_app "$probe" "$resources" "$probe_work" "$lang"
  wait_for "the $lang papers screen" "s['route'] == 'papers' and s['locale'] == '$lang' and s['card'] == 'signed-out'"
  judge "$lang-1-signed-out" papers.sign_in_title login.title
  request sign-in
  wait_for "the kinds and the history" "s['card'] == 'kinds' and s['usage'] and s['history'] == 2"
  judge "$lang-2-kinds" papers.kind_referat papers.kind_dissertation papers.kind_business_plan papers.history
  request referat
  wait_for "the referat form" "s['card'] == 'form'"
  judge "$lang-3-referat" papers.kind_referat papers.title_page papers.back
  request deck
  wait_for "the deck form" "s['card'] == 'form'"
  judge "$lang-4-deck" papers.kind_slides papers.back
  request topic
  request generate
  wait_for "the progress" "s['card'] == 'progress' and s['status'] == 'processing'"
  ocr_scale=3 judge "$lang-5-progress" papers.status_processing
  request finish
  wait_for "the finished paper" "s['status'] == 'completed'" 20
  judge "$lang-6-completed" papers.status_completed papers.new
  if [ "$lang" = en ]; then
    has_words en-6-completed Open Save || fail "no Open and Save: $(all_words en-6-completed)"
    word_langs=eng click_word_when en-7-save Save left
    wait_for "the saved paper" "s['recent'].endswith('saved.docx') and s['downloads'] == 1" 20
    printf 'PK\003\004' >"$work/expected.docx"
    cmp "$work/expected.docx" "$probe_work/saved.docx" || fail "the saved paper differs"
  fi
  request new
  wait_for "the kinds again" "s['card'] == 'kinds' and s['history'] >= 0"
  request delete
  wait_for "the delete confirmation" "s['confirm']"
  ocr_scale=3 ocr_crop=700x320+280+290 judge "$lang-8-delete" papers.delete_title papers.delete_body
  stop_app
done

# --- no token on disk or in the output
for secret in probe-paper-access probe-paper-refresh; do
  if grep -rqF -- "$secret" "$HOME" "$work/app.out" 2>/dev/null; then
    fail "\"$secret\" was found in $(grep -rlF -- "$secret" "$HOME" "$work/app.out" | head -n 3 | tr '\n' ' ')"
  fi
done
echo "$name: passed"
