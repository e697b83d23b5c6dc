#!/usr/bin/env bash
# Under Xvfb, in each of the four interface languages and at both window sizes: Ctrl+End and
# Ctrl+Home take the caret past two tables to the document's last and first paragraph, where
# the letters typed land; Enter at the end of a section's last paragraph (a copy of a file
# of the shared corpora) adds a paragraph and no section, as python-docx reads the saved file;
# a document ending in a table, opened and saved, has the same paragraphs and tables as before;
# Replace All through the find bar, then Ctrl+B, makes bold the word selected before it;
# a right-click on that word offers Cut, Copy and Paste in the interface's words;
# a new document never saved, changed and left, asks about itself by the catalogue's own
# words (no empty name before them), and Escape keeps it. Every step waits on the probe's state.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=editor_languages
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

doc="$work/doc"
mkdir -p "$doc"
cat >"$doc/tables.rtf" <<'RTF'
{\rtf1\ansi Before the tables\par
\trowd\cellx2800\cellx5600\intbl Alpha\cell Beta\cell\row
\trowd\cellx2800\cellx5600\intbl Gamma\cell Delta\cell\row
\pard Between the tables\par
\trowd\cellx2800\cellx5600\intbl Epsilon\cell Zeta\cell\row
\pard After the tables\par}
RTF
timeout -k 5 180 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "docx:MS Word 2007 XML" --outdir "$doc" "$doc/tables.rtf" >"$work/soffice.log" 2>&1 ||
  fail "LibreOffice made no DOCX: $(cat "$work/soffice.log")"
[ -f "$doc/tables.docx" ] || fail "LibreOffice made no DOCX"

# The shared corpora sit beside the source tree, the nearest above it.
sections=""
up="$(cd "$(dirname "$0")" && pwd)"
while [ "$up" != "/" ] && [ -z "$sections" ]; do
  [ -f "$up/shared/corpora/faults/docx/made-sections2.docx" ] && sections="$up/shared/corpora/faults/docx/made-sections2.docx"
  up="$(dirname "$up")"
done
[ -n "$sections" ] || fail "no made-sections2.docx in the shared corpora"

table_end="${sections%/*}/pandoc-table_gridbefore.docx"
[ -f "$table_end" ] || fail "no pandoc-table_gridbefore.docx in the shared corpora"
replace_doc="${sections%/*}/made-replace_all_then_bold.docx"
[ -f "$replace_doc" ] || fail "no made-replace_all_then_bold.docx in the shared corpora"
# The centre of a field or button of the find bar's replace row, as the probe last saw it.
find_centre() {
  /usr/bin/python3 -c 'import json,sys; l, t, r, b = json.load(open(sys.argv[1]))["find_places"][sys.argv[2]]; print("%d %d" % ((l + r) / 2, (t + b) / 2))' "$state" "$1"
}
# Whether the save has replaced the copy's bytes: `rewritten COPY ORIGINAL`.
rewritten() { ! cmp -s "$1" "$2"; }

# The text menu's Cut, Copy and Paste as the catalogue of language $1 words them.
menu_words() {
  /usr/bin/python3 -c 'import sys, tomllib; e = tomllib.load(open(sys.argv[1], "rb"))["editor"]; print(e["cut"], e["copy"], e["paste"])' \
    "$resources/i18n/$1.toml"
}

# The catalogue's title for the prompt of a document never saved, in language $1.
catalogue_title() {
  /usr/bin/python3 -c 'import sys, tomllib; print(tomllib.load(open(sys.argv[1], "rb"))["office_editor"]["unsaved_title_new"])' \
    "$resources/i18n/$1.toml"
}

start_app "$probe" "$resources" "$probe_work"
for size in 1240x820 960x640; do
  w="${size%x*}"
  h="${size#*x}"
  xdotool windowsize "$window" "$w" "$h"
  wait_for "the window at $size" "s['display'] == [$w, $h]" 30
  for lang in uz kaa ru en; do
    step="$lang-$size"
    put_request language "$lang"
    wait_for "the $lang interface" "s['language'] == '$lang'" 30

    # --- the caret through and past tables
    put_request new
    wait_for "a new document ($step)" "s['loaded'] and s['path'] == '' and not s['dirty']" 30
    put_request open "$doc/tables.docx"
    wait_for "the tables ($step)" "s['loaded'] and s['tables'] == [2, 1] and not s['dirty']" 60
    focus_window
    wait_frames 3
    press ctrl+End
    wait_for "the caret at the end ($step)" "not s['in_table'] and s['selection'][0] == s['selection'][1] > 0" 30
    xdotool type --delay 120 "Z"
    wait_for "the letter after the tables ($step)" "s['text'].endswith('After the tablesZ')" 60
    press ctrl+Home
    wait_for "the caret at the start ($step)" "not s['in_table'] and s['selection'] == [0, 0]" 30
    xdotool type --delay 120 "A"
    wait_for "the letter before the tables ($step)" "s['text'].startswith('ABefore the tables')" 60
    shoot "tables-$step"

    # --- Enter at the end of a section's last paragraph: still two sections
    copy="$doc/sections-$step.docx"
    cp "$sections" "$copy"
    put_request new
    wait_for "a clean new document ($step)" "s['loaded'] and s['path'] == '' and not s['dirty']" 30
    put_request open "$copy"
    wait_for "the sections ($step)" "s['loaded'] and s['path'] == '$copy' and not s['dirty'] and 'Alpha first section' in s['text']" 60
    focus_window
    wait_frames 3
    press ctrl+Home
    wait_for "the caret at the start ($step)" "s['selection'] == [0, 0]" 30
    press End
    wait_for "the caret at the section's end ($step)" "s['selection'] == [19, 19]" 30
    press Return
    xdotool type --delay 120 "N"
    wait_for "the new paragraph ($step)" "s['dirty'] and 'N' in s['text'].replace('Alpha', '')" 60
    press ctrl+s
    wait_for "the save ($step)" "not s['dirty'] and not s['saving']" 60
    /usr/bin/python3 - "$copy" <<'PY' || fail "python-docx does not read two sections ($step)"
import sys, docx
d = docx.Document(sys.argv[1])
texts = [p.text for p in d.paragraphs]
assert len(d.sections) == 2, (len(d.sections), texts)
assert texts == ["Alpha first section", "N", "Beta second section"], texts
PY

    # --- a document ending in a table, opened and saved: nothing added, nothing lost
    copy="$doc/table-end-$step.docx"
    cp "$table_end" "$copy"
    put_request new
    wait_for "a clean new document ($step)" "s['loaded'] and s['path'] == '' and not s['dirty']" 30
    put_request open "$copy"
    wait_for "the document ending in a table ($step)" "s['loaded'] and s['path'] == '$copy' and len(s['tables']) > 0 and not s['dirty']" 60
    press ctrl+s
    wait_until "the unchanged save ($step)" rewritten "$copy" "$table_end"
    wait_for "the save done ($step)" "not s['dirty'] and not s['saving']" 60
    /usr/bin/python3 - "$table_end" "$copy" <<'PY' || fail "the opened and saved copy is not the document ($step)"
import sys, docx
def shape(path):
    d = docx.Document(path)
    body = d.element.body
    return [(child.tag.split("}")[1], "".join(t.text or "" for t in child.iter() if t.tag.endswith("}t")))
            for child in body if not child.tag.endswith("}sectPr")]
before, after = shape(sys.argv[1]), shape(sys.argv[2])
assert before == after, (before[-3:], after[-3:])
PY

    # --- Replace All, then Bold: the bold lands on the words selected before
    copy="$doc/replace-$step.docx"
    cp "$replace_doc" "$copy"
    put_request new
    wait_for "a clean new document ($step)" "s['loaded'] and s['path'] == '' and not s['dirty']" 30
    put_request open "$copy"
    wait_for "the replace document ($step)" "s['loaded'] and s['path'] == '$copy' and s['text'] == 'xy one. Target word here.'" 60
    focus_window
    wait_frames 3
    press ctrl+Home
    for _ in 1 2 3 4 5 6 7 8; do press Right; done
    for _ in 1 2 3 4 5 6; do press shift+Right; done
    wait_for "Target selected ($step)" "s['selection'] == [8, 14]" 30
    press ctrl+h
    wait_for "the replace row ($step)" "s['find_open'] and 'replace_all' in s['find_places']" 30
    xdotool type --delay 120 "xy"
    wait_for "the query typed ($step)" "s['find_open']" 10
    read -r px py <<<"$(find_centre replacement)"
    click_at "$px" "$py"
    xdotool type --delay 120 "Three"
    wait_frames 3
    read -r px py <<<"$(find_centre replace_all)"
    click_at "$px" "$py"
    wait_for "the replacement ($step)" "s['text'] == 'Three one. Target word here.'" 30
    wait_for "the selection on Target still ($step)" "s['selection'] == [11, 17]" 30
    press ctrl+b
    press ctrl+s
    wait_for "the save ($step)" "not s['dirty'] and not s['saving']" 60
    /usr/bin/python3 - "$copy" <<'PY' || fail "python-docx does not read Target bold ($step)"
import sys, docx
d = docx.Document(sys.argv[1])
bold = "".join(r.text if r.bold else "|" for p in d.paragraphs for r in p.runs)
assert "Target word" in bold.split("|"), bold
PY
    press Escape

    # --- a right-click on the selected word: Cut and Copy for the selection, Paste for the
    # clipboard, in the interface's words, where the menu opens (the ribbon has its own)
    wait_for "the find bar closed ($step)" "not s['find_open'] and s['selection'] == [11, 17]" 30
    press ctrl+c
    shoot "menu-before-$step"
    word_match=exact word_box "menu-before-$step" Target || fail "no \"Target\" drawn ($step): $(all_words "menu-before-$step")"
    box_centre
    read -ra menu <<<"$(menu_words "$lang")"
    ocr_crop="320x260+$x+$y" lacks_words "menu-before-$step" "${menu[@]}" ||
      fail "the menu's words are there before the menu ($step)"
    click_at "$x" "$y" 3
    ocr_crop="320x260+$x+$y" shoot_seconds=30 shoot_until "menu-$step" has_words "${menu[@]}" ||
      fail "the text menu lacks ${menu[*]} ($step): $(ocr_crop="320x260+$x+$y" all_words "menu-$step")"
    wait_for "the selection kept under the menu ($step)" "s['selection'] == [11, 17]" 10
    # A click on the header's empty middle closes it and leaves the text as it was.
    click_at "$((w / 2))" 24
    ocr_crop="320x260+$x+$y" shoot_seconds=30 shoot_until "menu-gone-$step" lacks_words "${menu[@]}" ||
      fail "the text menu stays open after a click outside it ($step)"

    # --- the prompt of a document never saved
    put_request new
    wait_for "another new document ($step)" "s['loaded'] and s['path'] == '' and not s['dirty']" 30
    focus_window
    wait_frames 3
    xdotool type --delay 120 "x"
    wait_for "the changed new document ($step)" "s['dirty'] and s['text'].startswith('x')" 60
    put_request open "$doc/tables.docx"
    title="$(catalogue_title "$lang")"
    [ -n "$title" ] || fail "no catalogue title in $lang"
    wait_for "the prompt ($step)" "s['prompt'] == 0 and s['prompt_title'] == '''$title''' and not s['prompt_title'].startswith(' ')" 30
    shoot "prompt-$step"
    press Escape
    wait_for "the prompt gone, the document kept ($step)" "s['prompt'] == -1 and s['dirty'] and s['path'] == ''" 30
    echo "$name: $step: past the tables, and asked \"$title\""
  done
done
stop_app
echo "$name: ok (screenshots in $artifacts)"
