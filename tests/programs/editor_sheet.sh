#!/usr/bin/env bash
# Under Xvfb: the office editor screen opens a workbook LibreOffice made (numbers, a formula, a
# date, a bold filled heading, a wide column, two sheets) in the sheet editor; the probe's drawn
# words show its cells and the column letters of its header band. With xdotool: a number typed and
# Enter, a formula, Ctrl+B, Ctrl+C and Ctrl+V into the next column, Ctrl+Z twice and Ctrl+Shift+Z, a
# column widened by dragging its header's edge, a tab renamed by a double-click, a new sheet, then
# Ctrl+S. openpyxl reads the values, the formula, the bold cell, the width and the sheet names back;
# LibreOffice's CSV shows the values; Ctrl+End, Ctrl+Home, PageDown and PageUp move the selection
# (a page moves the view as far, the cell whole above the scroll bar);
# the name box takes a typed address and refuses one that is none; a merged area is drawn as one
# cell; an imported CSV names the editor. Last, with the office suite hidden from the app, an .xls
# opens on the missing-tool notice, and a password-protected one on a message that outlasts its
# toast. Every step waits on the probe's state; screenshots stay in the
# artifacts.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=editor_sheet
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

doc="$work/doc"
mkdir -p "$doc/made"
/usr/bin/python3 - "$doc/made/budget.xlsx" <<'PY' || fail "openpyxl made no workbook"
import datetime, sys
import openpyxl
from openpyxl.styles import Alignment, Font, PatternFill
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws["A1"], ws["B1"], ws["C1"] = "Item", "Amount", "Paid"
for c in ("A1", "B1", "C1"):
    ws[c].font = Font(bold=True)
    ws[c].fill = PatternFill("solid", fgColor="FFD966")
ws["A2"], ws["B2"], ws["C2"] = "Rent", 1000, datetime.date(2026, 3, 1)
ws["A3"], ws["B3"], ws["C3"] = "Salary", 2000, datetime.date(2026, 3, 5)
ws["A4"], ws["B4"] = "Total", "=SUM(B2:B3)"
ws.column_dimensions["A"].width = 24
notes = wb.create_sheet("Notes")
notes["A1"] = "Remarks"
notes["A3"] = "Merged heading"
notes["A3"].alignment = Alignment(horizontal="center")
notes.merge_cells("A3:C3")
wb.save(sys.argv[1])
PY
# LibreOffice writes the workbook the run opens.
timeout -k 5 180 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "xlsx:Calc MS Excel 2007 XML" --outdir "$doc" "$doc/made/budget.xlsx" >"$work/soffice.log" 2>&1 ||
  fail "LibreOffice made no XLSX: $(cat "$work/soffice.log")"
file="$doc/budget.xlsx"
[ -f "$file" ] || fail "LibreOffice made no XLSX"

# The stand-in chooser answers an import with a CSV file.
towns="$doc/towns.csv"
printf 'City,People\nNukus,330000\n' >"$towns"
mkdir -p "$work/bin"
cat >"$work/bin/zenity" <<CHOOSER
#!/bin/sh
echo "$towns"
CHOOSER
chmod +x "$work/bin/zenity"

start_app env PATH="$work/bin:$PATH" "$probe" "$resources" "$probe_work" "$file"
wait_for "the workbook" "s['sheet']['loaded'] and s['sheet']['names'] == ['Data', 'Notes'] and s['sheet']['cells'].get('B4') == '=SUM(B2:B3)' and s['sheet']['title'] == 'budget.xlsx'" 60
focus_window
wait_frames 5
# The cells as drawn, rows 2 to 5 of columns A to C, read as one block (the grid lines would
# split sparse reading): the texts, the numbers and the formula's value.
cells_crop() {
  /usr/bin/python3 -c '
import json, sys
x, y = json.load(open(sys.argv[1]))["sheet"]["grid"]
print("330x104+%d+%d" % (x + 52, y + 48))' "$state"
}
read_cells() { ocr_crop="$(cells_crop)" ocr_psm=6 ocr_scale=3 has_any_case "$@"; }
shoot_until 1-opened read_cells Rent Salary Total 1000 2000 3000 ||
  fail "the grid does not show the workbook: $(ocr_crop="$(cells_crop)" ocr_psm=6 ocr_scale=3 all_words 1-opened)"

# The column letters A to H of the header band. Single capitals read poorly as sparse text: the
# band is read enlarged as one line, and where that misses, each letter alone from its own
# header cell (inside its grid lines).
column_crop() {
  /usr/bin/python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))["sheet"]
x, y = s["grid"]
h = s["header_height"]
cols = s["columns"]
i = sys.argv[2]
if i == "band":
    left, right = cols[0][0], cols[-1][1]
else:
    left, right = cols[int(i)][0] + 3, cols[int(i)][1] - 3
print("%dx%d+%d+%d" % (right - left, h - 4, left, y + 2))' "$state" "$1"
}
letters="A B C D E F G H"
# Tesseract may read only those capitals; the grey letters on their light band keep their
# strokes through a threshold at 75 %.
header_read() { ocr_crop="$(column_crop "$2")" ocr_psm="$3" ocr_scale=4 ocr_chars=ABCDEFGH ocr_prep="${4:-}" all_words "$1" | tr -d ' '; }
header_letters() {
  local shot="$1" prep band i letter read
  for prep in "-colorspace gray -threshold 75%" "-colorspace gray -threshold 60%" ""; do
    band="$(header_read "$shot" band 7 "$prep")"
    [ "$band" = "${letters// /}" ] && { echo "$name: the header band reads $letters"; return 0; }
  done
  i=0
  for letter in $letters; do
    read="$(header_read "$shot" "$i" 10 "-colorspace gray -threshold 75%")"
    [ "$read" = "$letter" ] || read="$(header_read "$shot" "$i" 10)"
    [ "$read" = "$letter" ] || { echo "band \"$band\"; column $((i + 1)) reads \"$read\"" >"$work/header.read"; return 1; }
    i=$((i + 1))
  done
  echo "$name: each header cell reads its letter (the band read \"$band\")"
}
shoot_seconds=60 shoot_until 1b-header header_letters ||
  fail "the column letters do not read: $(cat "$work/header.read")"

# A number in A5, then a formula in B5.
for _ in 1 2 3 4; do press Down; done
wait_for "the cell A5" "s['sheet']['active'] == 'A5'" 30
xdotool type --delay 120 "12500"
press Return
wait_for "the typed number" "s['sheet']['cells'].get('A5') == '12500' and s['sheet']['active'] == 'A6' and s['dirty']" 60
press Up
press Right
wait_for "the cell B5" "s['sheet']['active'] == 'B5'" 30
xdotool type --delay 120 "=SUM(B2:B3)"
press Return
wait_for "the formula" "s['sheet']['cells'].get('B5') == '=SUM(B2:B3)'" 60
press Up
wait_for "the cell B5 again" "s['sheet']['active'] == 'B5' and not s['sheet']['editing']" 30
press ctrl+b
wait_for "the bold cell" "'B5' in s['sheet']['bold']" 30
# Copy B5 and paste it into C5: the reference moves with the cell.
press ctrl+c
press Right
wait_for "the cell C5" "s['sheet']['active'] == 'C5'" 30
press ctrl+v
wait_for "the pasted formula" "s['sheet']['cells'].get('C5', '').startswith('=SUM(')" 30
shoot 2-edited
# Two steps back: the paste and the bold; one forward: the bold again.
press ctrl+z
wait_for "the paste undone" "'C5' not in s['sheet']['cells'] or s['sheet']['cells']['C5'] == ''" 30
press ctrl+z
wait_for "the bold undone" "'B5' not in s['sheet']['bold']" 30
press ctrl+shift+z
wait_for "the bold redone" "'B5' in s['sheet']['bold'] and s['sheet']['cells'].get('B5') == '=SUM(B2:B3)'" 30

# Column A wider by a drag on its header's right edge, held frame by frame.
sheet_value() { /usr/bin/python3 -c 'import json,sys; s=json.load(open(sys.argv[1]))["sheet"]; print(eval(sys.argv[2]))' "$state" "$1"; }
read -r ex ey <<<"$(sheet_value '"%d %d" % (s["a_edge"], s["grid"][1] + 12)')"
width_before="$(sheet_value 's["a_width"]')"
xdotool mousemove "$ex" "$ey"
hold
xdotool mousedown 1
hold_seen
for step in 10 20 30 40 50; do
  xdotool mousemove "$((ex + step))" "$ey"
  hold_seen
done
xdotool mouseup 1
hold
wait_for "the wider column" "s['sheet']['a_width'] > $width_before + 4" 30
width_after="$(sheet_value 's["a_width"]')"

# The first tab renamed by a double-click, a new sheet added,
# then back to the first.
tab_centre() { sheet_value '"%d %d" % ((s["tabs"]['"$1"'][0] + s["tabs"]['"$1"'][2]) / 2, (s["tabs"]['"$1"'][1] + s["tabs"]['"$1"'][3]) / 2)'; }
read -r tx ty <<<"$(tab_centre 0)"
double_click_at "$tx" "$ty"
wait_for "the rename field" "s['sheet']['renaming']" 30
xdotool type --delay 120 "Budget"
press Return
wait_for "the renamed tab" "s['sheet']['names'][0] == 'Budget' and not s['sheet']['renaming']" 30
read -r ax ay <<<"$(sheet_value '"%d %d" % ((s["add_sheet"][0] + s["add_sheet"][2]) / 2, (s["add_sheet"][1] + s["add_sheet"][3]) / 2)')"
click_at "$ax" "$ay"
wait_for "the new sheet" "len(s['sheet']['names']) == 3" 30
new_sheet="$(sheet_value 's["names"][2]')"
read -r tx ty <<<"$(tab_centre 0)"
click_at "$tx" "$ty"
wait_for "the first sheet again" "s['sheet']['sheet'] == 0 and s['sheet']['cells'].get('A5') == '12500'" 30
shoot 2b-sheets

press ctrl+s
wait_for "the save" "not s['dirty'] and not s['sheet']['busy']" 60
# The selection's outline off the new row (the tab's click went back to the sheet's first
# cell), so the block reads whole.
press Down
press Down
wait_for "the selection below the new row" "int(s['sheet']['active'][1:]) > 5 or int(s['sheet']['active'][1:]) < 5" 30
shoot_until 3-saved read_cells 12500 3000 ||
  fail "the saved grid does not show the new cells: $(ocr_crop="$(cells_crop)" ocr_psm=6 ocr_scale=3 all_words 3-saved)"

/usr/bin/python3 - "$file" "$width_after" "$new_sheet" <<'PY' || fail "openpyxl does not read the edits back"
import sys
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
width, new_sheet = float(sys.argv[2]), sys.argv[3]
print("editor_sheet: openpyxl reads sheets", wb.sheetnames)
assert wb.sheetnames == ["Budget", "Notes", new_sheet], wb.sheetnames
ws = wb["Budget"]
cells = {c: ws[c].value for c in ("A1", "B2", "B3", "B4", "A5", "B5", "C5")}
print("editor_sheet: cells", cells, "B5 bold", ws["B5"].font.b, "A width", ws.column_dimensions["A"].width)
assert cells["A5"] == 12500, cells
assert cells["B5"] == "=SUM(B2:B3)", cells
assert cells["C5"] in (None, ""), cells
assert cells["B4"] == "=SUM(B2:B3)" and cells["B2"] == 1000 and cells["A1"] == "Item", cells
assert ws["B5"].font.b, "B5 is not bold"
assert ws["A1"].font.b, "the heading lost its bold"
assert abs(ws.column_dimensions["A"].width - width) <= 0.1, (ws.column_dimensions["A"].width, width)
assert wb["Notes"]["A1"].value == "Remarks"
PY
timeout -k 5 180 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to csv --outdir "$work/csv" "$file" >>"$work/soffice.log" 2>&1 || true
csv="$work/csv/budget.csv"
grep -q "^12500,3000" "$csv" || fail "LibreOffice's CSV lacks the new row: $(cat "$csv" 2>/dev/null)"
echo "$name: LibreOffice computes the row: $(grep '^12500' "$csv")"

# Ctrl+End goes to the used range's last cell, Ctrl+Home back to A1, PageDown a screenful on.
press ctrl+End
wait_for "Ctrl+End" "s['sheet']['active'] == 'C5'" 30
press ctrl+Home
wait_for "Ctrl+Home" "s['sheet']['active'] == 'A1'" 30
press Next
wait_for "PageDown" "int(s['sheet']['active'][1:]) > 6" 30
# The view moves as far as the selection, and the selected cell shows whole above the scroll bar.
wait_for "the view a page on" "s['sheet']['top_row'] == int(s['sheet']['active'][1:]) - 1 and s['sheet']['active_whole']" 30
press Next
wait_for "the second page" "s['sheet']['top_row'] == int(s['sheet']['active'][1:]) - 1 and s['sheet']['active_whole'] and int(s['sheet']['active'][1:]) > 12" 30
press Prior
press Prior
wait_for "PageUp" "s['sheet']['active'] == 'A1' and s['sheet']['top_row'] == 0" 30

# The name box: what is typed replaces the address shown, Enter goes there, and an address
# that is none stays put with a message.
box_centre() { sheet_value '"%d %d" % ((s["tools"]["name-box"][0] + s["tools"]["name-box"][2]) / 2, (s["tools"]["name-box"][1] + s["tools"]["name-box"][3]) / 2)'; }
read -r nx ny <<<"$(box_centre)"
click_at "$nx" "$ny"
xdotool type --delay 120 "C3"
wait_for "the typed address" "s['sheet']['name_box'] == 'C3'" 30
press Return
wait_for "the name box's cell" "s['sheet']['active'] == 'C3' and s['sheet']['name_box'] == ''" 30
click_at "$nx" "$ny"
xdotool type --delay 120 "Q0"
wait_for "the second typed address" "s['sheet']['name_box'] == 'Q0'" 30
press Return
wait_for "the refused address" "s['sheet']['active'] == 'C3' and any('B3' in t and 'A1:C5' in t for t in s['toasts'])" 30

# A merged area is one cell on the screen: A3:C3 of the second sheet, its centred text inside.
read -r tx ty <<<"$(tab_centre 1)"
click_at "$tx" "$ty"
wait_for "the merged area" "s['sheet']['sheet'] == 1 and len(s['sheet']['merges']) == 1" 30
sheet_value 'all(abs(a - b) <= 1 for a, b in zip((s["merges"][0][0], s["merges"][0][2]), (s["columns"][0][0], s["columns"][2][1])))' |
  grep -qx True || fail "the merged area does not span A to C: $(sheet_value 's["merges"]') columns $(sheet_value 's["columns"][:3]')"
merge_crop() {
  /usr/bin/python3 -c '
import json, sys
l, t, r, b = json.load(open(sys.argv[1]))["sheet"]["merges"][0]
print("%dx%d+%d+%d" % (r - l - 2, b - t - 2, l + 1, t + 1))' "$state"
}
read_merge() { ocr_crop="$(merge_crop)" ocr_psm=7 ocr_scale=3 has_any_case "$@"; }
shoot_until 6-merged read_merge Merged heading ||
  fail "the merged area does not read: $(ocr_crop="$(merge_crop)" ocr_psm=7 ocr_scale=3 all_words 6-merged)"

# A CSV imported into the saved workbook: the editor and the title go by the CSV's name.
tool_centre() { sheet_value '"%d %d" % ((s["tools"]["'"$1"'"][0] + s["tools"]["'"$1"'"][2]) / 2, (s["tools"]["'"$1"'"][1] + s["tools"]["'"$1"'"][3]) / 2)'; }
read -r ix iy <<<"$(tool_centre import-csv)"
click_at "$ix" "$iy"
wait_for "the imported CSV" "s['sheet']['loaded'] and s['sheet']['cells'].get('A2') == 'Nukus' and s['sheet']['title'] == 'towns.csv'" 60

stop_app

# An older workbook with the office suite out of reach: the missing-tool notice, never a
# conversion that cannot run.
timeout -k 5 180 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to xls --outdir "$doc/xls" "$doc/made/budget.xlsx" >>"$work/soffice.log" 2>&1 ||
  fail "LibreOffice made no XLS: $(cat "$work/soffice.log")"
xls="$doc/xls/budget.xls"
[ -f "$xls" ] || fail "LibreOffice made no XLS"
export OVISTO_PROBE_NO_OFFICE=1
start_app "$probe" "$resources" "$probe_work" "$xls"
unset OVISTO_PROBE_NO_OFFICE
wait_for "the missing-tool notice" "s['missing_tool'] and 'sheet' not in s" 60
shoot_until 5-missing-tool has_words This file needs LibreOffice Check again ||
  fail "the notice does not read: $(all_words 5-missing-tool)"
stop_app

# A password-protected workbook: the editor says why it did not open, and still does once the
# toast is gone.
locked="$doc/Locked.xlsx"
/usr/bin/python3 - "$locked" <<'PY' || fail "no locked workbook"
import sys
data = bytearray(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1".ljust(1024, b"\0"))
data += "EncryptedPackage".encode("utf-16-le")
open(sys.argv[1], "wb").write(bytes(data.ljust(2048, b"\0")))
PY
start_app "$probe" "$resources" "$probe_work" "$locked"
wait_for "the lasting message" "s['sheet']['failure'] != '' and not s['sheet']['loaded'] and not s['toasts']" 60
focus_window
wait_frames 3
shoot_until 6-locked has_words Locked.xlsx password-protected ||
  fail "the editor does not say why: $(all_words 6-locked)"
stop_app
echo "$name: ok (screenshots in $artifacts)"
