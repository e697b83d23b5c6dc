#!/usr/bin/env bash
# Under Xvfb: the rich editor over a twelve-page DOCX that LibreOffice makes from a flat
# OpenDocument sample at test time. Its page count beside our own PDF export of the document
# and LibreOffice's PDF of the DOCX (pdfinfo). In the print layout at 100 % (the tops and feet
# of the first and the fifth page), multiple pages, page width and the web layout, in both
# themes, the text engine paints the header, the footer and the footnotes of every page in view
# inside their areas (the first page's own pair, the others' default one), as the probe's state
# tells; tesseract reads them too where they are legible (100 % or more, or capitals 12 px
# high); the web layout paints no header.
# Then, with xdotool: a word typed into the body and undone, a bold word typed, copied and
# pasted and seen bold by python3-docx in the saved DOCX, the header edited after a
# double-click and left with Escape, the spelling menu in hunspell's order with "Add to
# dictionary" writing the user word file, Paste in the menu of a word spelt right, the
# image's corner dragged and one undo giving its size back, the image selected and deleted, a
# local-file link refused with a toast, and the table's column border dragged. Screenshots stay
# as the run's artifacts.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=rich_editor_edit
xvfb_tools="tesseract soffice pdfinfo hunspell"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

# --- the sample, made by LibreOffice: DOCX from the flat ODT, then LibreOffice's PDF of it
convert -size 240x120 gradient:royalblue-gold "$work/picture.png"
/usr/bin/python3 "$(dirname "$0")/rich_editor_sample.py" "$work/sample.fodt" "$work/picture.png"
office() {
  timeout $((step_seconds * 2)) soffice "-env:UserInstallation=file://$work/lo" --headless --norestore \
    --convert-to "$1" --outdir "$2" "$3" >"$work/office.log" 2>&1 || { cat "$work/office.log" >&2; fail "LibreOffice made no $1"; }
}
office docx "$work" "$work/sample.fodt"
[ -s "$work/sample.docx" ] || fail "LibreOffice made no DOCX: $(cat "$work/office.log")"
mkdir -p "$work/office"
office pdf "$work/office" "$work/sample.docx"
pdf_pages() { pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }'; }
office_pages="$(pdf_pages "$work/office/sample.pdf")"
[ -n "$office_pages" ] || fail "pdfinfo cannot read LibreOffice's PDF"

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
right_click_at() { click_at "$1" "$2" 3; }
# Whether a Python expression over the state holds now: `state_is EXPR`.
state_is() { /usr/bin/python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' "$state" "$1"; }
# Types text into the focused window as a user does.
type_text() {
  xdotool type --delay 60 "$1"
  wait_frames 2
}

start_app "$probe" "$resources" "$probe_work" "$work/sample.docx"
focus_window
wait_for "the pages to settle" "s['settled'] and s['exported'] != 'no'"
# The page counts are judged at the end, after the editing checks have run.
faults=()
editor_pages="$(state_field pages)"
our_pages=0
if [ "$(state_field exported)" = yes ]; then
  our_pages="$(pdf_pages "$probe_work/ours.pdf")"
  [ -n "$our_pages" ] || faults+=("pdfinfo cannot read our PDF")
else
  faults+=("our PDF export failed: $(state_field exported)")
fi
echo "$name: pages: editor $editor_pages, our PDF export $our_pages, LibreOffice's PDF $office_pages"
/usr/bin/python3 - "$editor_pages" "$our_pages" "$office_pages" <<'PY' || faults+=("the page counts are too far apart")
import sys
editor, ours, office = map(int, sys.argv[1:])
ok = editor > 1 and abs(editor - ours) <= 0.05 * ours and abs(editor - office) <= 0.10 * office
sys.exit(0 if ok else 1)
PY

# --- the margins and notes of every page in view, in four layouts and both themes

# Asks the probe for a scene and waits until it has settled: `scene NAME THEME FIT ZOOM WEB PAGE WHERE`.
scene() {
  put_request scene "$*"
  wait_for "the scene $1" "s['scene'] == '$1'"
}
# The header, footer and note areas wholly in view, one a line: "KIND PAGE LEFT TOP WIDTH
# HEIGHT CAP TEXT", where CAP is the cap height (px) of what the text engine painted inside.
areas() {
  /usr/bin/python3 - "$state" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
for p in s["pages_shown"]:
    for kind in ("header", "footer"):
        if p[kind] and p[kind + "_text"].strip():
            print(kind, p["page"], *(int(round(v)) for v in p[kind]), p[kind + "_drawn"]["cap"], p[kind + "_text"])
    for n in p["notes"]:
        if n["rect"] and n["text"].strip():
            print("note", p["page"], *(int(round(v)) for v in n["rect"]), n["drawn"]["cap"], n["text"])
PY
}
# Whether the text engine painted the text of every area in view inside it, at any zoom (the
# probe's state, not a screenshot); what it missed goes to the file MISSED. At least one area
# of the kind KIND must be in view: `areas_drawn KIND MISSED`.
areas_drawn() {
  /usr/bin/python3 - "$state" "$1" "$2" <<'PY'
import json, re, sys
s = json.load(open(sys.argv[1]))
must, missed = sys.argv[2], []
words = lambda t: re.sub(r"[^\w\s]", " ", t.lower()).split()
seen = 0
for p in s["pages_shown"]:
    shown = [(k, p[k], p[k + "_text"], p[k + "_drawn"]) for k in ("header", "footer")]
    shown += [("note", n["rect"], n["text"], n["drawn"]) for n in p["notes"]]
    for kind, rect, text, drawn in shown:
        if not rect or not text.strip():
            continue
        seen += kind == must
        if not set(words(text)) <= set(words(drawn["text"])):
            missed.append(f'the {kind} of page {p["page"] + 1} ("{text}") was painted as "{drawn["text"]}" in {rect}')
if not seen:
    missed.append(f"no {must} in view")
open(sys.argv[3], "w").write("".join(m + "\n" for m in missed))
sys.exit(1 if missed else 0)
PY
}
# Whether tesseract reads the text of every legible area of a shot, each cut out and enlarged
# three times; what it read, and what it missed, stay beside the shot. An area is legible at
# 100 % or more, or where its capitals were painted at least 12 px high; smaller ones are left
# to the probe's state (areas_drawn): at half size a letter or two read wrong, and which ones
# depends on the processor's code paths in the renderer and in the recognition.
judge_areas() {
  local shot="$1" kind page left top width height cap text zoom
  zoom="$(state_field zoom)"
  areas >"$work/$shot.areas"
  : >"$work/$shot.missed"
  : >"$work/$shot.legible"
  while read -r kind page left top width height cap text; do
    awk -v z="$zoom" -v c="$cap" 'BEGIN { exit !(z >= 1 || c >= 12) }' || continue
    echo "$kind $page $text" >>"$work/$shot.legible"
    left=$((left > 4 ? left - 4 : 0)) top=$((top > 4 ? top - 4 : 0))
    words_from=ocr ocr_crop="$((width + 8))x$((height + 8))+$left+$top" ocr_scale=3 all_words "$shot" >"$work/$shot.area"
    if text_read "$text" "$work/$shot.area"; then
      echo "$kind $page $text" >>"$work/areas-read"
    else
      echo "the $kind of page $((page + 1)) (\"$text\") read as \"$(cat "$work/$shot.area")\"" >>"$work/$shot.missed"
    fi
  done <"$work/$shot.areas"
  [ ! -s "$work/$shot.missed" ]
}
: >"$work/areas-read"
: >"$work/areas-drawn"
for theme in light dark; do
  #      name        fit zoom web page where
  for view in "print        0 1   0 0 top" "print-foot   0 1   0 0 foot" "print-foot-5 0 1   0 4 foot" \
              "multiple     2 0.5 0 0 top" "page-width   1 1   0 0 top" "page-width-foot 1 1 0 0 foot" \
              "web          0 1   1 0 top"; do
    read -r layout fit zoom web page where <<<"$view"
    shot="$layout-$theme"
    # shellcheck disable=SC2086 # the scene's fields
    scene "$shot" "$theme" $fit $zoom $web $page $where
    if [ "$web" = 1 ]; then
      # No header painted anywhere; then, at 100 %, none read either.
      for header in "Opening Title Banner" "Quarterly Report Header"; do
        state_is "not any('$header' in t['text'] for t in s['painted'])" ||
          faults+=("the web layout paints the header \"$header\" ($theme)")
      done
      shoot "$shot"
      words_from=ocr all_words "$shot" >"$work/$shot.read"
      for header in "Opening Title Banner" "Quarterly Report Header"; do
        ! text_read "$header" "$work/$shot.read" || faults+=("the web layout shows the header \"$header\" ($theme)")
      done
      continue
    fi
    must=header
    [ "$where" = foot ] && must=footer
    # First what was painted, at every zoom; the state is rewritten every frame.
    if retry $(( 30 * OVISTO_TIME_SCALE )) areas_drawn "$must" "$work/$shot.undrawn"; then
      areas | cut -d' ' -f1,2,8- >>"$work/areas-drawn"
    else
      faults+=("$shot: $(tr '\n' ';' <"$work/$shot.undrawn")")
      echo "$name: $shot: $(cat "$work/$shot.undrawn")" >&2
      snap "$shot-undrawn"
      continue
    fi
    # Then what a screenshot reads as, where the text is legible.
    if shoot_seconds=30 shoot_until "$shot" judge_areas; then
      echo "$name: $shot (zoom $(state_field zoom)): painted $(awk '{ printf "%s %d (cap %s px); ", $1, $2 + 1, $7 }' "$work/$shot.areas")read $(awk '{ printf "%s %d; ", $1, $2 + 1 }' "$work/$shot.legible")"
    else
      faults+=("$shot: $(tr '\n' ';' <"$work/$shot.missed")")
      echo "$name: $shot: $(cat "$work/$shot.missed")" >&2
    fi
  done
done
# Each note and both pairs of margins were painted somewhere, and read somewhere legible.
for text in "Footnote text one" "Footnote text two" "Opening Title Banner" "Opening Footer Words" \
            "Quarterly Report Header" "Default Footer Line"; do
  grep -q " $text\$" "$work/areas-drawn" || faults+=("\"$text\" was never in view and painted")
  grep -q " $text\$" "$work/areas-read" || faults+=("\"$text\" was never read at a legible size")
done
scene back light 0 1 0 0 top

# The first page shows its own header, not the default one.
judge() {
  words_from=ocr ocr_scale=3 all_words "$1" >"$work/$1.read"
  text_read "Opening Title Banner" "$work/$1.read" && text_read "Marble opens the first page" "$work/$1.read"
}
shoot_seconds=30 shoot_until opened judge || fail "tesseract did not read the first page's header: $(cat "$work/opened.read")"
grep -qi "quarterly" "$work/opened.read" && fail "the first page shows the default header: $(cat "$work/opened.read")"

# --- a word typed into the body, then undone
click_word opened Marble
wait_for "the caret in the body" "s['story'] == 'body' and s['focused']"
type_text "Zephyr"
wait_for "the typed word" "'Zephyr' in s['text'] and not s['text_as_opened']"
shoot typed
# One undo should take the whole word back; each further one needed is counted.
undos=0
until state_is "s['text_as_opened']"; do
  [ "$undos" -lt 8 ] || fail "undo does not restore the document"
  press ctrl+z
  wait_frames 2
  undos=$((undos + 1))
done
echo "$name: undo restored the document after $undos steps"
[ "$undos" -eq 1 ] || faults+=("the typed word took $undos undo steps")
state_is "s['as_opened']" || faults+=("undo gave the text back but not the document as opened")
shoot undone

# --- a bold word typed, selected, copied and pasted at the end of the line; the saved DOCX
if ! retry $(( 10 * OVISTO_TIME_SCALE )) state_is "s['focused']"; then
  faults+=("the body's text area lost the keyboard after undo")
  shoot refocus
  click_word refocus Marble
  wait_for "the body's text area to take the keyboard" "s['focused']"
fi
press ctrl+b
type_text "Boldword"
wait_for "a bold run" "any('Boldword' in b for b in s['bold'])"
press ctrl+shift+Left
press ctrl+c
# The word to the left: the caret stood inside "opens", so it is "opBoldword", half bold.
wait_for "the bold word copied" "s['clipboard'].endswith('Boldword')"
lines="$(state_field lines)"
copied="$(state_field clipboard)"
press End
press ctrl+v
wait_for "the pasted bold run" "sum(b.count('Boldword') for b in s['bold']) == 2 and 'report.$copied' in s['text'] and s['lines'] == $lines"
shoot pasted
touch "$probe_work/save"
wait_for "the document saved" "s['saved']"
/usr/bin/python3 - "$probe_work/saved.docx" <<'PY' || fail "python-docx finds no two bold runs of the pasted word"
import sys, docx
runs = [r for p in docx.Document(sys.argv[1]).paragraphs for r in p.runs]
bold = [r.text for r in runs if r.bold and "Boldword" in r.text]
print("rich_editor_edit: bold runs in the saved DOCX:", bold)
sys.exit(0 if sum(t.count("Boldword") for t in bold) == 2 else 1)
PY

# --- the header: a double-click edits it, Escape leaves
shoot before-header
word_box before-header Opening top || fail "no header on before-header: $(all_words before-header)"
# The caret's text area stays active and keeps the bands from seeing the pointer: a click on
# the grey beside the page lets it go first.
click_at 30 400
# The double-click goes to the centre of a header the probe draws, once two reads a few frames
# apart agree: after the paste a slow frame may still be bringing the caret into view, so the
# header is not where the shot above found it.
header_centre() {
  /usr/bin/python3 - "$state" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
h = next((p["header"] for p in s["pages_shown"] if p.get("header")), None)
if h: print(int((h[0] + h[2]) / 2), int((h[1] + h[3]) / 2))
PY
}
at="$(header_centre)"
last=""
for ((i = 0; i < 20 * OVISTO_TIME_SCALE; i++)); do
  [ -n "$at" ] && [ "$at" = "$last" ] && break
  last="$at"
  wait_frames 2
  at="$(header_centre)"
done
[ -n "$at" ] || fail "no page's header is in view"
read -r x y <<<"$at"
double_click_at "$x" "$y"
if retry $(( 20 * OVISTO_TIME_SCALE )) state_is "s['header_editing'] and s['story'] == 'header'"; then
  shoot header-editing
  press Escape
  wait_for "header editing to end" "not s['header_editing']"
else
  faults+=("a double-click on the header did not start editing it")
  snap header-not-editing
fi

# --- the spelling menu: hunspell's suggestions in its order, then Add to dictionary
expected="$(echo recieve | hunspell -a -d en_US | awk -F': ' '/^&/ { print $2 }')"
[ -n "$expected" ] || fail "hunspell gives no suggestions for recieve"
shoot before-menu
word_box before-menu recieve top || fail "no misspelt word on before-menu: $(all_words before-menu)"
box_centre
right_click_at "$x" "$y"
wait_for "the spelling menu" "s.get('menu_word') == 'recieve' and len(s['menu']) > 0"
shoot spelling-menu
/usr/bin/python3 - "$state" "$expected" <<'PY' || fail "the menu's suggestions are not hunspell's"
import json, sys
s = json.load(open(sys.argv[1]))
shown = [text for text, strong in s["menu"] if strong]
want = [w.strip() for w in sys.argv[2].split(",")][:len(shown)]
print("rich_editor_edit: suggestions", shown, "hunspell", sys.argv[2])
sys.exit(0 if shown and shown == want else 1)
PY
click_word_when spelling-menu Add
retry "$step_seconds" grep -qx recieve "$probe_work/words.txt" || fail "the word is not in the user word file"
wait_for "the menu closed" "len(s['menu']) == 0"

# --- a word spelt right: the menu still offers what applies, Paste for the word copied above
word_box before-menu recieve top || fail "no word to right-click on before-menu"
box_centre
right_click_at "$x" "$y"
if retry $(( 20 * OVISTO_TIME_SCALE )) state_is "'Paste' in [t for t, _ in s['menu']]"; then
  shoot text-menu
  click_at 30 400
  wait_for "the text menu closed" "len(s['menu']) == 0"
else
  faults+=("a right-click in body text offers no Paste: $(state_field menu)")
  snap text-menu-empty
fi

# --- the image: a click between its neighbour lines selects it, Delete removes it
[ "$(state_field image_runs)" = 1 ] || fail "the opened document shows $(state_field image_runs) images"
shoot before-image
word_box before-image Before top || fail "no \"Before\" line: $(all_words before-image)"
read -r before_left before_top _ before_h _ <<<"$box"
word_box before-image After top || fail "no \"After\" line: $(all_words before-image)"
read -r _ after_top _ _ _ <<<"$box"
click_at "$(awk -v l="$before_left" 'BEGIN { printf "%d", l + 60 }')" \
  "$(awk -v a="$before_top" -v h="$before_h" -v b="$after_top" 'BEGIN { printf "%d", (a + h + b) / 2 }')"
wait_for "the image selected" "s['selected_image'] and s['image'].get('rect')"
shoot image-selected
# Its bottom-right corner dragged 60 px to the right, a frame a step: 45 pt wider at 100 %,
# its ratio kept; one undo gives the size back.
# Pulls the pointer with the button held: `drag_from X Y DX`, in four steps.
drag_from() {
  local i
  xdotool mousemove "$1" "$2"
  hold
  xdotool mousedown 1
  hold_seen
  for i in 1 2 3 4; do
    xdotool mousemove "$(($1 + $3 * i / 4))" "$2"
    hold_seen
  done
  xdotool mouseup 1
  hold
}
read -r image_w image_h corner_x corner_y <<<"$(/usr/bin/python3 -c '
import json, sys
i = json.load(open(sys.argv[1]))["image"]
print(i["width"], i["height"], int(i["rect"][2]) - 1, int(i["rect"][3]) - 1)' "$state")"
drag_from "$corner_x" "$corner_y" 60
wait_for "the image widened by its corner" \
  "abs(s['image']['width'] - ($image_w + 45 / s['zoom'])) < 2 and abs(s['image']['height'] / s['image']['width'] - $image_h / $image_w) < 0.01"
shoot image-resized
press ctrl+z
wait_for "one undo giving the image its size back" \
  "abs(s['image']['width'] - $image_w) < 0.01 and abs(s['image']['height'] - $image_h) < 0.01"
# Undo gave the keyboard back to the caret's text area: a click selects the image again.
click_at "$(awk -v l="$before_left" 'BEGIN { printf "%d", l + 60 }')" \
  "$(awk -v a="$before_top" -v h="$before_h" -v b="$after_top" 'BEGIN { printf "%d", (a + h + b) / 2 }')"
wait_for "the image selected again" "s['selected_image']"
press Delete
wait_for "the image deleted" "s['image_runs'] == 0"
# The lines after the image stay on the page: painted (the state), and read at 100 %.
retry $(( 20 * OVISTO_TIME_SCALE )) state_is "any(' '.join('After the picture comes this line'.split()) in ' '.join(t['text'].split()) for t in s['painted'])" ||
  faults+=("the lines after a deleted image are not painted")
after_image() { all_words "$1" >"$work/$1.read"; text_read "After the picture comes this line" "$work/$1.read"; }
shoot_seconds=20 shoot_until image-deleted after_image ||
  faults+=("the lines after a deleted image are not drawn: $(cat "$work/image-deleted.read")")

# --- a link to a local file: the context menu's Open link refuses it with a toast
shoot before-link
if ! word_box before-link local top; then
  faults+=("no link to click on the page: $(all_words before-link)")
elif box_centre && right_click_at "$x" "$y" && retry $(( 20 * OVISTO_TIME_SCALE )) state_is "len(s['menu']) > 0"; then
  shoot link-menu
  # "Open" exactly: the header's "Opening" above would match the word's start.
  word_match=exact click_word_when link-menu Open
  # LibreOffice's DOCX holds the link relative to the file ("../../etc/passwd"); either form is
  # a local file, refused with a toast that names it.
  wait_for "the link refused" "s['refused_link'].endswith('etc/passwd') and any('etc/passwd' in t for t in s['toasts'])"
  shoot link-refused
else
  faults+=("a right-click on a link opens no menu")
  snap link-no-menu
fi
press Escape

# --- the table on the third page: its first column border dragged 50 px to the right makes
# the first column 37.5 pt wider at 100 % and the second as much narrower; undo gives them back.
# The border is taken in the second row, just below the first: the first row's first cell spans
# both columns, and its text lies over the border there.
scene table light 0 1 0 2 top
wait_for "the table's column border in view" "s['table'] and any(60 < b[2] < 740 for b in s['table']['borders'])"
read -r border_x border_y width_0 width_1 <<<"$(/usr/bin/python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))["table"]
x, top, bottom = next(b for b in t["borders"] if 60 < b[2] < 740)
print(int(round(x)), int(bottom + 6), t["widths"][0], t["widths"][1])' "$state")"
shoot before-table
drag_from "$border_x" "$border_y" 50
if retry "$step_seconds" state_is "abs(s['table']['widths'][0] - ($width_0 + 37.5 / s['zoom'])) < 1.5 and abs(s['table']['widths'][0] + s['table']['widths'][1] - ($width_0 + $width_1)) < 0.05"; then
  shoot table-dragged
  press ctrl+z
  wait_for "undo giving the columns their widths back" "abs(s['table']['widths'][0] - $width_0) < 0.01"
else
  faults+=("dragging the column border left the widths at $(state_field table)")
  snap table-not-dragged
fi
[ "${#faults[@]}" -eq 0 ] || fail "$(printf '%s; ' "${faults[@]}")"
echo "$name: ok"
