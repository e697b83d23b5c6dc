#!/usr/bin/env bash
# Under Xvfb, one start of the office editor screen and a table of cases, each on a fresh copy
# of its document: a click on the blank page, in the left margin beside the first line and
# below the last one, between two paragraphs, then a word typed (and the same click on a new blank document); a word
# typed in a content control in a table cell and in one inside a line; Backspace and Delete at
# each edge of a cross-reference field; Enter at the start, in the middle and at the end of a
# paragraph holding a bookmark and of one holding a comment range; a word typed into an empty
# paragraph whose mark is bold 14 pt. Every case is saved with Ctrl+S; python-docx reads each
# saved file (its paragraphs, the mark's formatting, the document part's markers) and one
# LibreOffice call turns them all into text, where each case's words must be. Every step
# waits on the probe's state.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=editor_marks
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

faults="$(shared_corpus faults/docx)"

doc="$work/doc"
mkdir -p "$doc"
cat >"$doc/lines.rtf" <<'RTF'
{\rtf1\ansi Birinchi qator\par
Ikkinchi qator\par}
RTF
# The same lines 24 pt apart.
cat >"$doc/gap.rtf" <<'RTF'
{\rtf1\ansi\pard\sa480 Birinchi qator\par
\pard\sa480 Ikkinchi qator\par}
RTF
timeout -k 5 180 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "docx:MS Word 2007 XML" --outdir "$doc" "$doc/lines.rtf" "$doc/gap.rtf" >"$work/soffice.log" 2>&1 ||
  fail "LibreOffice made no DOCX: $(cat "$work/soffice.log")"
for made in lines gap; do [ -f "$doc/$made.docx" ] || fail "LibreOffice made no $made.docx"; done

# The cases: "NAME SOURCE ACTION ARGUMENT", where ACTION is click (ARGUMENT: blank, margin,
# below, between), type (ARGUMENT: NEEDLE/CHARS/WORD, the caret CHARS characters into NEEDLE, "_" a
# space, no NEEDLE the start) or key (NEEDLE/CHARS/KEY); key! is a key that changes nothing.
# The cross-reference field's pieces are three characters before its result, one after.
cases=(
  "click-blank lines.docx click blank"
  "click-margin lines.docx click margin"
  "click-below lines.docx click below"
  "click-between gap.docx click between"
  "control-cell made-content_control_in_cell.docx type Report_title/0/New_"
  "control-inline made-content_control_inline.docx type Customer/0/Our_"
  "field-start-backspace pandoc-cross_reference.docx key Cross-reference:_/17/BackSpace"
  "field-start-delete pandoc-cross_reference.docx key Cross-reference:_/17/Delete"
  "field-end-backspace pandoc-cross_reference.docx key Cross-reference:_/26/BackSpace"
  "field-end-delete pandoc-cross_reference.docx key! Cross-reference:_/26/Delete"
  "bookmark-enter-start made-heading_bookmark.docx key Introduction/0/Return"
  "bookmark-enter-middle made-heading_bookmark.docx key chapter/0/Return"
  "bookmark-enter-end made-heading_bookmark.docx key chapter/7/Return"
  "comment-enter-start pandoc-comments.docx key I_want/0/Return"
  "comment-enter-middle pandoc-comments.docx key to_have/0/Return"
  "comment-enter-end pandoc-comments.docx key on_it./6/Return"
  "empty-mark made-empty_mark14.docx type /0/Big"
)

# Whether a Python expression over the state holds now: `state_is EXPR`.
state_is() { /usr/bin/python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' "$state" "$1"; }

start_app "$probe" "$resources" "$probe_work"
focus_window

# The point of a click on the first page, below the text there, in its left margin beside
# the first line or below the last one, or between the first two paragraphs: `click_point
# WHERE` prints "X Y".
click_point() {
  /usr/bin/python3 - "$state" "$1" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
p, where = s["page"], sys.argv[2]
if where == "blank":
    # The middle of the page, or lower in the window when the page reaches below it.
    x, y = p["x"] + p["width"] / 2, min(p["y"] + p["height"] / 2, s["display"][1] * 0.75)
elif where == "margin":
    x, y = p["x"] + p["left"] / 3, p["y"] + p["top"] + 6
elif where == "between":
    # Right of the first line's end, just below it: in the first half of the gap before the next.
    x, y = p["x"] + p["width"] * 0.6, p["y"] + p["top"] + 24
else:
    x, y = p["x"] + p["left"] / 3, p["y"] + p["top"] + 120
print("%d %d" % (x, y))
PY
}

for entry in "${cases[@]}"; do
  read -r case source action argument <<<"$entry"
  if [ -f "$doc/$source" ]; then cp "$doc/$source" "$doc/$case.docx"; else cp "$faults/$source" "$doc/$case.docx"; fi
  file="$doc/$case.docx"
  put_request open "$file"
  wait_for "$case: the document" "s['loaded'] and s['path'] == '$file' and not s['dirty'] and 'page' in s" 60
  wait_frames 3
  case "$action" in
    click)
      read -r px py <<<"$(click_point "$argument")"
      click_at "$px" "$py"
      xdotool type --delay 120 "Salom"
      wait_for "$case: the word" "'Salom' in s['text'] and s['dirty']" 60
      ;;
    type | key | key!)
      IFS=/ read -r needle chars what <<<"$argument"
      carets="$(state_field carets)"
      put_request caret "${needle//_/ }"$'\t'"$chars"
      wait_for "$case: the caret" "s['carets'] == $((carets + 1))" 30
      wait_frames 3
      state_field text >"$work/$case.before"
      if [ "$action" = type ]; then
        xdotool type --delay 120 "${what//_/ }"
        wait_for "$case: the word" "'${what//_/ }' in s['text'] and s['dirty']" 60
      else
        press "$what"
        wait_frames 5
        if [ "$action" = "key!" ]; then
          state_is "not s['dirty'] and s['text'] + '\\n' == open('$work/$case.before').read()" ||
            fail "$case: $what changed the document"
          echo "$name: $case changes nothing"
          continue
        fi
        wait_for "$case: the key" "s['dirty'] and s['text'] + '\\n' != open('$work/$case.before').read()" 60
      fi
      ;;
  esac
  press ctrl+s
  wait_for "$case: the save" "not s['dirty'] and not s['saving']" 60
  state_field text >"$work/$case.editor"
  echo "$name: $case saved"
done

# --- a new blank document: a click in the middle of the empty page, then a word (left
# unsaved: the run ends here)
put_request new
wait_for "the blank document" "s['loaded'] and s['text'] == '' and 'page' in s" 60
wait_frames 3
read -r px py <<<"$(click_point blank)"
click_at "$px" "$py"
xdotool type --delay 120 "Salom dunyo"
wait_for "the word on the blank page" "s['text'] == 'Salom dunyo'" 60
echo "$name: new blank document: the word typed after a click on its page"

stop_app

# --- one LibreOffice call for every saved file
mkdir -p "$work/txt"
files=()
for entry in "${cases[@]}"; do
  read -r case _ <<<"$entry"
  files+=("$doc/$case.docx")
done
timeout -k 5 300 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "txt:Text (encoded):UTF8" --outdir "$work/txt" "${files[@]}" >>"$work/soffice.log" 2>&1 || true

# --- each case read back by python-docx and LibreOffice
/usr/bin/python3 - "$doc" "$work/txt" <<'PY' || fail "a saved file does not read as it should"
import collections, re, sys, zipfile
import docx

folder, txt = sys.argv[1], sys.argv[2]
faults = []

def paragraphs(case):
    return [p.text for p in docx.Document(f"{folder}/{case}.docx").paragraphs]

def main(case):
    with zipfile.ZipFile(f"{folder}/{case}.docx") as z:
        return z.read("word/document.xml").decode("utf-8")

def office(case):
    try:
        return open(f"{txt}/{case}.txt", encoding="utf-8-sig").read().replace("\r\n", "\n")
    except OSError:
        return None

def expect(case, ok, what):
    if not ok:
        faults.append(f"{case}: {what}")

def count(text, needle):
    return len(re.findall(needle, text))

def ids(text, element):
    return collections.Counter(re.findall(r"<w:%s [^>]*w:id=\"(\d+)\"" % element, text))

def nested(text):
    # A paragraph opened while another one is still open.
    depth = 0
    for m in re.finditer(r"<(/?)w:p(?=[\s>/])([^>]*?)(/?)>", text):
        if m.group(3):
            continue
        depth += -1 if m.group(1) else 1
        if depth > 1:
            return True
    return False

# Word for word in LibreOffice's text: (case, words that must be there in this order, words that must not).
read = {
    "click-blank": (["Birinchi qator", "Ikkinchi qatorSalom"], []),
    "click-margin": (["SalomBirinchi qator", "Ikkinchi qator"], []),
    "click-below": (["Birinchi qator", "SalomIkkinchi qator"], []),
    "click-between": (["Birinchi qatorSalom", "Ikkinchi qator"], []),
    "control-cell": (["New Report title", "After the table."], []),
    "control-inline": (["Dear Our Customer name here, thank you."], []),
    "field-start-backspace": (["Cross-reference:TITLE"], []),
    "field-start-delete": (["Cross-reference: "], ["Cross-reference: TITLE"]),
    "field-end-backspace": (["Cross-reference: "], ["Cross-reference: TITLE"]),
    "field-end-delete": (["Cross-reference: TITLE"], []),
    "bookmark-enter-start": (["\nIntroduction chapter"], []),
    "bookmark-enter-middle": (["Introduction \nchapter", "Body text."], []),
    "bookmark-enter-end": (["Introduction chapter\n", "Body text."], []),
    "comment-enter-start": (["\nI want some text"], []),
    "comment-enter-middle": (["I want some text \nto have a comment on it."], []),
    "comment-enter-end": (["I want some text to have a comment on it.\n"], []),
    "empty-mark": (["Big", "Second paragraph 11pt."], []),
}
for case, (present, absent) in read.items():
    text = office(case)
    if text is None:
        faults.append(f"{case}: LibreOffice made no text")
        continue
    for want in present:
        expect(case, want in text, f"LibreOffice's text lacks {want!r}: {text!r}")
    for gone in absent:
        expect(case, gone not in text, f"LibreOffice's text still holds {gone!r}: {text!r}")
    m = main(case)
    expect(case, not nested(m), "a paragraph inside a paragraph")
    for element in ("bookmarkStart", "bookmarkEnd", "commentRangeStart", "commentRangeEnd"):
        twice = [i for i, n in ids(m, element).items() if n > 1]
        expect(case, not twice, f"{element} ids written twice: {twice}")

# python-docx's reading of the paragraphs Enter split, and of the typed word's formatting.
expect("click-blank", paragraphs("click-blank")[:2] == ["Birinchi qator", "Ikkinchi qatorSalom"], paragraphs("click-blank"))
expect("click-margin", paragraphs("click-margin")[:2] == ["SalomBirinchi qator", "Ikkinchi qator"], paragraphs("click-margin"))
expect("click-below", paragraphs("click-below")[:2] == ["Birinchi qator", "SalomIkkinchi qator"], paragraphs("click-below"))
expect("click-between", paragraphs("click-between")[:2] == ["Birinchi qatorSalom", "Ikkinchi qator"],
       paragraphs("click-between"))
expect("control-inline", "Dear Our Customer name here, thank you." in paragraphs("control-inline") or
       count(main("control-inline"), "<w:sdt>") == 1, paragraphs("control-inline"))
for case in ("control-cell", "control-inline"):
    expect(case, count(main(case), r"<w:sdt>") == 1, "the content control is gone or doubled")
for case in ("field-start-backspace", "field-end-delete"):
    m = main(case)
    expect(case, count(m, 'w:fldCharType="begin"') == count(m, 'w:fldCharType="end"') >= 1, "the field is broken")
for case in ("field-start-delete", "field-end-backspace"):
    m = main(case)
    expect(case, count(m, 'w:fldCharType="begin"') == count(m, 'w:fldCharType="end"'), "a piece of the field stayed")
for case, want in (("bookmark-enter-start", ["", "Introduction chapter"]),
                   ("bookmark-enter-middle", ["Introduction ", "chapter"]),
                   ("bookmark-enter-end", ["Introduction chapter", ""])):
    got = paragraphs(case)[:2]
    expect(case, got == want, f"python-docx reads {got}")
    expect(case, count(main(case), r'w:name="_Toc1001"') == 1, "the bookmark is not there once")
for case in ("comment-enter-start", "comment-enter-middle", "comment-enter-end"):
    m = main(case)
    expect(case, count(m, r'<w:commentRangeStart w:id="0"') == 1 and count(m, r'<w:commentRangeEnd w:id="0"') == 1,
           "the comment range is not there once")
first = docx.Document(f"{folder}/empty-mark.docx").paragraphs[0]
expect("empty-mark", first.text == "Big", f"python-docx reads {first.text!r}")
runs = [r for r in first.runs if r.text]
expect("empty-mark", runs and all(r.bold for r in runs) and all(r.font.size and r.font.size.pt == 14 for r in runs),
       [(r.text, r.bold, r.font.size and r.font.size.pt) for r in runs])
for f in faults:
    print("editor_marks:", f, file=sys.stderr)
print(f"editor_marks: {len(read)} saved files read back, {len(faults)} faults")
sys.exit(1 if faults else 0)
PY
echo "$name: ok"
