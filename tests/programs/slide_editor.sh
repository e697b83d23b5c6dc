#!/usr/bin/env bash
# Under Xvfb: the slide editor over a deck LibreOffice made (a title, bullets, a table, a
# picture and notes). A click on the title and "Salom dunyo" typed with xdotool write the
# title; the picture dragged 100 points to the right moves by 100 points in EMU (within one
# point) and keeps its size; notes are typed; a rectangle from the format bar's insert menu
# is dragged 100 points down and deleted with the Delete key; the picture's corner dragged
# makes it larger with its ratio kept; a text box from the insert menu is typed into and made
# bold with the format bar's Bold button; the layout menu opens under its button and closes on
# Escape; a slide from it is added and moved up, and the hints of its empty placeholders and
# notes stay inside their boxes at both window sizes in the four languages; Ctrl+S saves. LibreOffice's ODP of the saved deck holds the typed title, the notes, the
# bold text box and the picture's new size, and pdftotext of its PDF shows the title and the
# text box. The screenshots stay.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=slide_editor
xvfb_tools="tesseract soffice pdftotext pdfinfo unzip"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

# The deck: flat OpenDocument that LibreOffice turns into PPTX.
/usr/bin/python3 - "$work/deck.fodp" <<'PY'
import sys
png = "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg=="
rows = "".join("<table:table-row>" + "".join(f"<table:table-cell><text:p>r{r}c{c}</text:p></table:table-cell>" for c in range(3)) + "</table:table-row>" for r in range(3))
page = (
  '<draw:page draw:name="S1" draw:style-name="dp1" draw:master-page-name="Default">'
  '<draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="title" svg:x="1cm" svg:y="0.5cm" svg:width="26cm" svg:height="2cm"><draw:text-box><text:p>Deck title</text:p></draw:text-box></draw:frame>'
  '<draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="outline" svg:x="1cm" svg:y="3cm" svg:width="12cm" svg:height="6cm"><draw:text-box><text:list><text:list-item><text:p>Point one</text:p></text:list-item><text:list-item><text:p>Point two</text:p></text:list-item></text:list></draw:text-box></draw:frame>'
  f'<draw:frame svg:x="14cm" svg:y="3cm" svg:width="12cm" svg:height="3cm"><table:table><table:table-column/><table:table-column/><table:table-column/>{rows}</table:table></draw:frame>'
  f'<draw:frame svg:x="14cm" svg:y="8cm" svg:width="4cm" svg:height="3cm"><draw:image><office:binary-data>{png}</office:binary-data></draw:image></draw:frame>'
  '<presentation:notes><draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="notes" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="12cm"><draw:text-box><text:p>Speaker notes here</text:p></draw:text-box></draw:frame></presentation:notes></draw:page>')
doc = ('<?xml version="1.0" encoding="UTF-8"?>'
  '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">'
  '<office:automatic-styles><style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm"/></style:page-layout>'
  '<style:style style:name="dp1" style:family="drawing-page"/><style:style style:name="pr1" style:family="presentation"/></office:automatic-styles>'
  '<office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1">'
  '<draw:frame draw:layer="backgroundobjects" presentation:class="title" svg:x="1cm" svg:y="0.5cm" svg:width="26cm" svg:height="2cm" presentation:placeholder="true"><draw:text-box/></draw:frame>'
  '<draw:frame draw:layer="backgroundobjects" presentation:class="outline" svg:x="1cm" svg:y="3cm" svg:width="26cm" svg:height="11cm" presentation:placeholder="true"><draw:text-box/></draw:frame>'
  '</style:master-page></office:master-styles><office:body><office:presentation>' + page + '</office:presentation></office:body></office:document>')
open(sys.argv[1], "w").write(doc)
PY
profile="-env:UserInstallation=file://$work/lo-profile"
soffice "$profile" --headless --norestore --convert-to pptx --outdir "$work" "$work/deck.fodp" >/dev/null 2>&1 ||
  fail "LibreOffice made no PPTX"
[ -s "$work/deck.pptx" ] || fail "LibreOffice made no PPTX"

start_app "$probe" "$resources" "$probe_work" "$work/deck.pptx"
wait_for "the deck" "s['loaded'] and s['slides'] == 1 and s['canvas'][2] > s['canvas'][0] + 100"
focus_window
shoot opened

# An item's centre on the screen: `centre EXPR` with `i` the item, e.g. "i['title']".
centre() {
  /usr/bin/python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
i = next(i for i in s["items"] if eval(sys.argv[2]) and "rect" in i)
l, t, r, b = i["rect"]
print(int((l + r) / 2), int((t + b) / 2))' "$state" "$1"
}

# The title: a click opens the editor in it; the typed text goes into the deck.
read -r tx ty <<<"$(centre "i['title']")"
click_at "$tx" "$ty"
wait_for "editing the title" "s['editing']"
press End
xdotool type --delay 120 " Salom dunyo"
wait_for "the typed title" "any(i['title'] and i['text'].endswith('Salom dunyo') for i in s['items'])"
shoot typed
press Escape
wait_for "the editing ended" "not s['editing']"

# The picture, dragged 100 points to the right.
picture_frame() {
  /usr/bin/python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
print(*next(i["frame"] for i in s["items"] if i["kind"] == 2 and i["object"] == 0))' "$state"
}
read -r px0 py0 pcx0 pcy0 <<<"$(picture_frame)"
read -r cx cy <<<"$(centre "i['kind'] == 2 and i['object'] == 0")"
xdotool mousemove "$cx" "$cy"
hold
xdotool mousedown 1
hold_seen
for step in 10 20 30 40 50 60 70 80 90 100; do
  xdotool mousemove "$((cx + step))" "$cy"
  hold_seen
done
xdotool mouseup 1
hold
export px0 py0 pcx0 pcy0
wait_for "the moved picture" "any(i['kind'] == 2 and i['object'] == 0 and abs(i['frame'][0] - int(os.environ['px0']) - 100 / s['scale']) <= 12700 / s['scale'] * 1.0 and i['frame'][2] == int(os.environ['pcx0']) for i in s['items'])"
shoot dragged

# Notes typed into the notes field.
read -r nx ny <<<"$(/usr/bin/python3 -c '
import json, sys
l, t, r, b = json.load(open(sys.argv[1]))["notes_rect"]
print(int((l + r) / 2), int((t + b) / 2))' "$state")"
click_at "$nx" "$ny"
press ctrl+End
xdotool type --delay 120 " Yangi izoh"
wait_for "the typed notes" "s['notes'].endswith('Yangi izoh')"
press Escape
xdotool mousemove 2 2

# A rectangle from the format bar's insert menu, dragged 100 points down, then deleted.
export items0="$(state_field items | /usr/bin/python3 -c 'import ast, sys; print(len(ast.literal_eval(sys.stdin.read())))')"
click_word_when toolbar Insert
click_word_when insert_menu Rectangle
wait_for "the new rectangle" "len(s['items']) == int(os.environ['items0']) + 1 and s['items'][-1]['geometry'] == 0"
press Escape
wait_for "the rectangle selected, not edited" "not s['editing'] and s['selected'] == len(s['items']) - 1"
shoot inserted
read -r rx ry <<<"$(centre "i is s['items'][-1]")"
read -r _ ry0 _ _ <<<"$(/usr/bin/python3 -c 'import json, sys; print(*json.load(open(sys.argv[1]))["items"][-1]["frame"])' "$state")"
export ry0
xdotool mousemove "$((rx - 30))" "$((ry - 10))"
hold
xdotool mousedown 1
hold_seen
for step in 20 40 60 80 100; do
  xdotool mousemove "$((rx - 30))" "$((ry - 10 + step))"
  hold_seen
done
xdotool mouseup 1
hold
wait_for "the moved rectangle" "abs(s['items'][-1]['frame'][1] - int(os.environ['ry0']) - 100 / s['scale']) <= 12700 / s['scale']"
shoot rectangle_dragged
press Delete
wait_for "the deleted rectangle" "len(s['items']) == int(os.environ['items0']) and s['selected'] is None"

# The picture's bottom-right corner dragged 80 points right and 30 down: the picture grows
# from its top-left corner, which stays, and keeps its ratio (the height rules here).
read -r cx cy <<<"$(centre "i['kind'] == 2 and i['object'] == 0")"
click_at "$cx" "$cy"
wait_for "the picture selected" "s['selected'] is not None and s['items'][s['selected']]['kind'] == 2"
read -r px1 py1 pcx1 pcy1 <<<"$(picture_frame)"
read -r hx hy <<<"$(/usr/bin/python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
l, t, r, b = s["items"][s["selected"]]["rect"]
print(int(round(r)), int(round(b)))' "$state")"
export px1 py1 pcx1 pcy1
xdotool mousemove "$hx" "$hy"
hold
xdotool mousedown 1
hold_seen
for step in 10 20 30 40 50 60 70 80; do
  xdotool mousemove "$((hx + step))" "$((hy + step * 3 / 8))"
  hold_seen
done
xdotool mouseup 1
hold
wait_for "the grown picture" "any(i['kind'] == 2 and i['object'] == 0 and i['frame'][0] == int(os.environ['px1']) and i['frame'][1] == int(os.environ['py1']) and abs(i['frame'][3] - int(os.environ['pcy1']) - 30 / s['scale']) <= 12700 / s['scale'] and abs(i['frame'][2] / i['frame'][3] - int(os.environ['pcx1']) / int(os.environ['pcy1'])) < 0.005 for i in s['items'])"
read -r _ _ pcx2 pcy2 <<<"$(picture_frame)"
shoot picture_grown
press Escape

# A text box from the insert menu, typed into, then made bold with the format bar's Bold.
export items0="$(state_field items | /usr/bin/python3 -c 'import ast, sys; print(len(ast.literal_eval(sys.stdin.read())))')"
click_word_when toolbar Insert
click_word_when insert_menu Text
wait_for "the new text box" "len(s['items']) == int(os.environ['items0']) + 1 and s['items'][-1]['kind'] == 0 and s['editing']"
xdotool type --delay 120 "Yangi matn"
wait_for "the typed text box" "s['items'][-1]['text'] == 'Yangi matn' and not s['items'][-1]['bold']"
read -r bx by <<<"$(/usr/bin/python3 -c '
import json, sys
l, t, r, b = json.load(open(sys.argv[1]))["tools"]["slides_editor.bold"]
print(int((l + r) / 2), int((t + b) / 2))' "$state")"
click_at "$bx" "$by"
wait_for "the bold text box" "s['items'][-1]['text'] == 'Yangi matn' and s['items'][-1]['bold']"
shoot bold_text_box
press Escape
wait_for "the editing ended" "not s['editing']"
xdotool mousemove 2 2

# A new slide from the layout menu, after the current one, then moved up to the front. The
# menu opens under its button, leaving the button to be seen, and Escape closes it.
click_word_when toolbar New
wait_for "the layout menu under its button" "'add_slide_menu' in s['tools'] and s['tools']['add_slide_menu'][1] >= s['tools']['slides_editor.add_slide'][3] - 1"
press Escape
wait_for "the layout menu closed by Escape" "'add_slide_menu' not in s['tools']"
click_word_when toolbar New
wait_for "the layout menu again" "'add_slide_menu' in s['tools']"
shoot layout_menu
word_box layout_menu Layout || fail "no layout list: $(all_words layout_menu)"
box_centre
click_at "$x" "$((y + 26))"
wait_for "the added slide" "s['slides'] == 2 and s['current'] == 1"
read -r ux uy <<<"$(/usr/bin/python3 -c '
import json, sys
l, t, r, b = json.load(open(sys.argv[1]))["tools"]["slides_editor.move_up"]
print(int((l + r) / 2), int((t + b) / 2))' "$state")"
click_at "$ux" "$uy"
wait_for "the slide moved up" "s['slides'] == 2 and s['current'] == 0 and s['titles'][1].endswith('Salom dunyo')"
shoot moved_up

# The new slide's empty placeholders and notes show their hints, at both window sizes and in
# the four languages: each hint is drawn whole, every word inside its box.
hints_inside() {
  /usr/bin/python3 - "$state" "$drawn" "$resources/i18n/$1.toml" <<'PY'
import json, sys, tomllib
s = json.load(open(sys.argv[1]))
words = []
for line in open(sys.argv[2], encoding="utf-8"):
    f = line.rstrip("\n").split(" ")
    if line.startswith("#") or len(f) < 6:
        continue
    l, t, w, h = map(float, f[:4])
    words.append((" ".join(f[4:-1]), (l, t, l + w, t + h)))
keys = tomllib.load(open(sys.argv[3], "rb"))["slides_editor"]
boxes = [("notes", s["notes_rect"])] + [(i["text"] or "box", i["rect"]) for i in s["items"] if "rect" in i]
inside = lambda b, r: r[0] - 1 <= b[0] and b[2] <= r[2] + 1 and r[1] - 1 <= b[1] and b[3] <= r[3] + 1
bad = []
for key in ("title_hint", "body_hint", "notes_hint"):
    want = keys[key].split()
    runs = [k for k in range(len(words) - len(want) + 1) if [w for w, _ in words[k:k + len(want)]] == want]
    if not runs:
        bad.append(f"{key} not drawn whole: {keys[key]!r}")
        continue
    for k in runs:
        for text, box in words[k:k + len(want)]:
            if not any(inside(box, r) for _, r in boxes):
                bad.append(f"{key}: {text!r} at {box} outside every box {boxes}")
print("; ".join(bad))
sys.exit(1 if bad else 0)
PY
}
for size in 960x640 1240x820; do
  w="${size%x*}"
  h="${size#*x}"
  xdotool windowsize "$window" "$w" "$h"
  wait_for "the window at $size" "s['display'] == [$w, $h]" 30
  for lang in uz kaa ru en; do
    put_request language "$lang"
    wait_for "the $lang interface at $size" "s['language'] == '$lang'" 30
    wait_frames 3
    shoot "hints-$lang-$size"
    hints_inside "$lang" || fail "the hints spill out of their boxes ($lang, $size)"
  done
done

# Ctrl+S writes the deck back to its file.
press ctrl+s
wait_for "the save" "not s['saving'] and s['revision'] == s['saved_revision'] and s['revision'] > 0"
shoot saved

# LibreOffice reads what we wrote.
mkdir -p "$work/peer"
cp "$work/deck.pptx" "$work/peer/saved.pptx"
soffice "$profile" --headless --norestore --convert-to odp --outdir "$work/peer" "$work/peer/saved.pptx" >/dev/null 2>&1 ||
  fail "LibreOffice could not read the saved deck"
unzip -p "$work/peer/saved.odp" content.xml >"$work/peer/content.xml"
grep -q "Salom dunyo" "$work/peer/content.xml" || fail "the ODP lacks the typed title"
grep -q "Yangi izoh" "$work/peer/content.xml" || fail "the ODP lacks the notes"
# The bold text box and the picture's new size, as LibreOffice read them.
/usr/bin/python3 - "$work/peer/content.xml" "$pcx2" "$pcy2" <<'PY' || fail "the ODP lacks the bold text box or the picture's size"
import sys
import xml.etree.ElementTree as ET
NS = {"style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0", "fo": "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
      "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0", "draw": "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0",
      "svg": "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"}
q = lambda p, n: "{%s}%s" % (NS[p], n)
root = ET.parse(sys.argv[1]).getroot()
bold = {s.get(q("style", "name")) for s in root.iter(q("style", "style"))
        if any(t.get(q("fo", "font-weight")) == "bold" for t in s.iter(q("style", "text-properties")))}
marked = [e for e in root.iter() if e.tag in (q("text", "span"), q("text", "p")) and "Yangi matn" in "".join(e.itertext())
          and e.get(q("text", "style-name")) in bold]
if not marked:
    sys.exit("no bold run holds the typed text")
EMU = {"cm": 360000, "mm": 36000, "in": 914400, "pt": 12700}
def emu(length):
    for unit, f in EMU.items():
        if length.endswith(unit):
            return float(length[:-len(unit)]) * f
    raise ValueError(length)
want = int(sys.argv[2]), int(sys.argv[3])
sizes = [(emu(f.get(q("svg", "width"))), emu(f.get(q("svg", "height")))) for f in root.iter(q("draw", "frame"))
         if f.find(q("draw", "image")) is not None]
if not any(abs(w - want[0]) <= 6350 and abs(h - want[1]) <= 6350 for w, h in sizes):
    sys.exit(f"no picture of {want} EMU among {sizes}")
PY
soffice "$profile" --headless --norestore --convert-to pdf --outdir "$work/peer" "$work/peer/saved.pptx" >/dev/null 2>&1 ||
  fail "LibreOffice made no PDF of the saved deck"
pdftotext "$work/peer/saved.pdf" - | grep -q "Salom dunyo" || fail "pdftotext shows no typed title"
pdftotext "$work/peer/saved.pdf" - | grep -q "Yangi matn" || fail "pdftotext shows no typed text box"
[ "$(pdfinfo "$work/peer/saved.pdf" | awk '/^Pages:/ { print $2 }')" = 2 ] || fail "the PDF does not have two pages"
running || fail "the probe ended"
echo "$name: ok"
