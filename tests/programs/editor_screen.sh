#!/usr/bin/env bash
# Under Xvfb: the office editor screen opens a DOCX that LibreOffice made; words are typed with
# xdotool, then Ctrl+B and more words, and Ctrl+S saves in place. python-docx finds the typed
# words and the bold run, LibreOffice's text export finds the words.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=editor_screen
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

doc="$work/doc"
mkdir -p "$doc"
printf '{\\rtf1\\ansi Hello {\\b bold} world\\par}' >"$doc/source.rtf"
timeout -k 5 180 soffice -env:UserInstallation="file://$work/profile" --headless --norestore \
  --convert-to "docx:MS Word 2007 XML" --outdir "$doc" "$doc/source.rtf" >"$work/soffice.log" 2>&1 ||
  fail "LibreOffice made no DOCX: $(cat "$work/soffice.log")"
file="$doc/source.docx"
[ -f "$file" ] || fail "LibreOffice made no DOCX"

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

stop_app
echo "$name: ok"
