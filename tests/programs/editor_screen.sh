#!/usr/bin/env bash
# Under Xvfb: the office editor screen opens a DOCX that LibreOffice made (a bold word and a
# table); words are typed with xdotool, then Ctrl+B and more words, and Ctrl+S saves in place.
# python-docx finds the typed words and the bold run, LibreOffice's text export finds the
# words. A selection made there does not pass to another document opened next: its caret
# starts at its start and a letter typed deletes nothing. Then a click into the table, its
# Table tab and Insert below add a row that Ctrl+S saves and python-docx counts; in a copy, ten
# clicks on Insert below each followed at once by xdotool's quick Ctrl+S save every row; a word typed
# and the window closed raise the quit dialog, whose Cancel keeps the app and the word; the
# app killed once its recovery copy is on disk offers the copy at the next start, and the
# restored copy holds the word. Every step waits on the probe's state.
set -euo pipefail
probe="$1"
wm_close="$2"
artifacts="$3"
resources="$4"
name=editor_screen
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

doc="$work/doc"
mkdir -p "$doc"
cat >"$doc/source.rtf" <<'RTF'
{\rtf1\ansi Hello {\b bold} world\par
\trowd\cellx2800\cellx5600\intbl Alpha\cell Beta\cell\row
\trowd\cellx2800\cellx5600\intbl Gamma\cell Delta\cell\row
\pard After the table\par}
RTF
timeout -k 5 180 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "docx:MS Word 2007 XML" --outdir "$doc" "$doc/source.rtf" >"$work/soffice.log" 2>&1 ||
  fail "LibreOffice made no DOCX: $(cat "$work/soffice.log")"
file="$doc/source.docx"
[ -f "$file" ] || fail "LibreOffice made no DOCX"
cp "$file" "$doc/second.docx"
cp "$file" "$doc/rows.docx"

start_app "$probe" "$resources" "$probe_work" "$file"
wait_for "the document" "s['loaded'] and not s['dirty'] and 'Hello bold world' in s['text']" 60
focus_window
wait_frames 5
xdotool type --delay 120 "Typed "
wait_for "the typed word" "s['text'].startswith('Typed ')" 60
press ctrl+b
xdotool type --delay 120 "Strong "
wait_for "the bold word" "s['text'].startswith('Typed Strong ')" 60
shoot typed
press ctrl+s
wait_for "the save" "not s['dirty'] and not s['saving']" 60
shoot saved

/usr/bin/python3 - "$file" <<'PY' || fail "python-docx did not find the typed words and the bold run"
import sys, docx
d = docx.Document(sys.argv[1])
text = "\n".join(p.text for p in d.paragraphs)
bold = [r.text for p in d.paragraphs for r in p.runs if r.bold]
print("editor_screen: python-docx reads", repr(text), "bold", bold)
assert text.startswith("Typed Strong Hello bold world"), text
assert any("Strong" in b for b in bold), bold
assert any(b.strip() == "bold" for b in bold), bold
PY
timeout -k 5 180 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "txt:Text (encoded):UTF8" --outdir "$work/txt" "$file" >>"$work/soffice.log" 2>&1 || true
grep -q "Typed Strong Hello bold world" "$work/txt/source.txt" || fail "LibreOffice reads: $(cat "$work/txt/source.txt" 2>/dev/null)"
echo "$name: LibreOffice reads the saved words"

# --- another document opened: nothing of the first one's selection acts on it
press shift+Home
wait_for "a selection in the first document" "s['selection'][1] > s['selection'][0]" 30
put_request open "$doc/second.docx"
wait_for "the second document" "s['loaded'] and s['path'] == '$doc/second.docx' and not s['dirty']" 60
wait_for "its caret at its start" "s['selection'] == [0, 0]" 30
xdotool type --delay 120 "X"
wait_for "the letter typed at the start" "s['text'].startswith('XHello bold world')" 60
press ctrl+s
wait_for "the second save" "not s['dirty'] and not s['saving']" 60
/usr/bin/python3 - "$doc/second.docx" <<'PY' || fail "python-docx does not read the letter before the whole text"
import sys, docx
d = docx.Document(sys.argv[1])
text = "\n".join(p.text for p in d.paragraphs)
print("editor_screen: python-docx reads the second document", repr(text))
assert d.paragraphs[0].text == "XHello bold world", text
PY
put_request open "$file"
wait_for "the first document again" "s['loaded'] and s['path'] == '$file' and s['text'].startswith('Typed Strong ')" 60

# --- a row from the ribbon's Table tab
# The centre of a control the probe says was drawn: `place_centre GROUP KEY` (tools or places).
place_centre() {
  /usr/bin/python3 -c 'import json,sys; r = json.load(open(sys.argv[1]))[sys.argv[2]][sys.argv[3]]; print("%d %d" % ((r[0] + r[2]) / 2, (r[1] + r[3]) / 2))' "$state" "$1" "$2"
}
wait_for "the table LibreOffice wrote" "s['tables'] == [2] and not s['in_table']" 30
word_match=exact click_word_when 4-table Alpha
wait_for "the caret in the table" "s['in_table'] and 'editor.tab_table' in s['places']" 30
read -r px py <<<"$(place_centre places editor.tab_table)"
click_at "$px" "$py"
wait_for "the Table tab" "s['tab'] == 5 and 'editor.row_below' in s['places']" 30
shoot 5-table-tab
read -r px py <<<"$(place_centre places editor.row_below)"
click_at "$px" "$py"
wait_for "the inserted row" "s['tables'] == [3] and s['dirty']" 30
press ctrl+s
wait_for "the save with the row" "not s['dirty'] and not s['saving']" 60
/usr/bin/python3 - "$file" <<'PY' || fail "python-docx does not find the inserted row"
import sys, docx
d = docx.Document(sys.argv[1])
rows = [[c.text for c in r.cells] for r in d.tables[0].rows]
print("editor_screen: python-docx reads the table", rows)
assert len(d.tables) == 1 and len(rows) == 3, rows
assert rows[0] == ["Alpha", "Beta"] and rows[1] == ["", ""] and rows[2] == ["Gamma", "Delta"], rows
PY

# --- Ctrl+S as xdotool sends it (a 12 ms press, let go Ctrl first) right after each of ten
# clicks on Insert below: every one saves, with the row the click added
put_request open "$doc/rows.docx"
wait_for "the rows document" "s['loaded'] and s['path'] == '$doc/rows.docx' and not s['dirty'] and s['tables'] == [2]" 60
word_match=exact click_word_when 5a-rows Alpha
wait_for "the caret in its table" "s['in_table'] and 'editor.tab_table' in s['places']" 30
if [ "$(state_field tab)" != 5 ]; then
  read -r px py <<<"$(place_centre places editor.tab_table)"
  click_at "$px" "$py"
fi
wait_for "its Table tab" "s['tab'] == 5 and 'editor.row_below' in s['places']" 30
for round in 1 2 3 4 5 6 7 8 9 10; do
  read -r px py <<<"$(place_centre places editor.row_below)"
  xdotool mousemove "$px" "$py"
  hold
  xdotool click 1 key ctrl+s
  wait_for "round $round: the row and its save" \
    "s['tables'] == [$((round + 2))] and not s['dirty'] and not s['saving']" 60
done
/usr/bin/python3 - "$doc/rows.docx" <<'PY' || fail "python-docx does not find the ten saved rows"
import sys, docx
d = docx.Document(sys.argv[1])
rows = [[c.text for c in r.cells] for r in d.tables[0].rows]
assert len(d.tables) == 1 and len(rows) == 12, rows
assert rows[0] == ["Alpha", "Beta"] and rows[-1] == ["Gamma", "Delta"], rows
PY
timeout -k 5 180 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to html --outdir "$work/html" "$doc/rows.docx" >>"$work/soffice.log" 2>&1 || true
[ "$(grep -io '<tr' "$work/html/rows.html" 2>/dev/null | wc -l)" -eq 12 ] ||
  fail "LibreOffice does not read twelve rows: $(grep -io '<tr' "$work/html/rows.html" 2>/dev/null | wc -l)"
echo "$name: ten quick saves after Insert below, twelve rows"
put_request open "$file"
wait_for "the first document once more" "s['loaded'] and s['path'] == '$file' and not s['dirty'] and s['tables'] == [3]" 60

# --- quitting with unsaved edits: Cancel keeps the app and the edits
# Back into the table's text (the ribbon's click may have taken the keyboard).
word_match=exact click_word_when 5b-row Gamma
wait_for "the caret in the last row" "s['in_table']" 30
xdotool type --delay 120 "Pending "
wait_for "the unsaved word" "'Pending' in s['text'] and s['dirty']" 60
"$wm_close" "$window" || fail "close request not sent"
wait_for "the quit dialog" "s['quit_dialog'] and s['quit_window']" 30
# The dialog is read alone, enlarged, where it is drawn now (it settles a frame after it
# appears): `dialog_word SHOT WINDOW WORD [PREP]`, WINDOW being the state's key for it.
dialog_crop() {
  /usr/bin/python3 -c 'import json,sys; x, y, w, h = json.load(open(sys.argv[1]))[sys.argv[2]]; print(f"{w + 8}x{h + 8}+{max(x - 4, 0)}+{max(y - 4, 0)}")' "$state" "$1"
}
dialog_word() {
  local crop
  crop="$(dialog_crop "$2")" || return 1
  ocr_crop="$crop" ocr_prep="${4:-}" ocr_scale=3 word_match=exact word_box "$1" "$3"
}
# Thresholded, so the title bar's outline does not swallow the buttons' words.
shoot_until 6-quit-asked dialog_word quit_window Cancel "-colorspace gray -threshold 60%" ||
  fail "no Cancel on the quit dialog: $(ocr_crop="$(dialog_crop quit_window)" ocr_scale=3 all_words 6-quit-asked)"
box_centre
click_at "$x" "$y"
wait_for "the dialog gone, the edits kept" "not s['quit_dialog'] and s['dirty'] and 'Pending' in s['text']" 30
running || fail "Cancel closed the app"
shoot 7-kept

# --- killed with unsaved edits: the recovery copy is offered at the next start
wait_for "the recovery copy" "s['recovery_copies'] >= 1 and s['dirty']" 120
kill -9 "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
/usr/bin/python3 - "$file" <<'PY' || fail "the unsaved word reached the file"
import sys, docx
d = docx.Document(sys.argv[1])
cells = [c.text for t in d.tables for r in t.rows for c in r.cells]
assert not any("Pending" in c for c in cells) and not any("Pending" in p.text for p in d.paragraphs), cells
PY
start_app "$probe" "$resources" "$probe_work"
wait_for "the recovery dialog" "s['recovery_offered'] == 1 and s['recovery_window']" 60
# "Restore" is light text on the accent: read as drawn, else in grey levels turned around.
restore_box() { dialog_word "$1" recovery_window Restore || dialog_word "$1" recovery_window Restore "-colorspace gray -negate"; }
shoot_until 8-recovery restore_box ||
  fail "no Restore on the recovery dialog: $(ocr_crop="$(dialog_crop recovery_window)" ocr_scale=3 all_words 8-recovery)"
box_centre
click_at "$x" "$y"
wait_for "the restored copy" "s['loaded'] and 'Pending' in s['text'] and s['path'] and s['path'] != '$file' and s['recovery_offered'] == 0" 60
restored="$(state_field path)"
echo "$name: restored $restored"
/usr/bin/python3 - "$restored" <<'PY' || fail "python-docx does not read the restored copy"
import sys, docx
d = docx.Document(sys.argv[1])
cells = [c.text for t in d.tables for r in t.rows for c in r.cells]
print("editor_screen: the restored table", cells)
assert any("Pending" in c for c in cells), cells
assert len(d.tables[0].rows) == 3, cells
PY
shoot 9-restored

stop_app
echo "$name: ok"
