#!/usr/bin/env bash
# The processor time a screen costs while it is open and nobody touches it, under Xvfb over
# the probes of the whole-program runs and their loopback services: the profile screen signed
# in (avatar and usage card), a browser sign-in waiting with its spinner, the AI screen's template cards and its finished result, the
# papers screen's kinds and history, the ads side panel with the feed on (and after a creative
# whose picture cannot be had, one of a megabyte of text, one whose picture never ends), the papers screen
# while a generation runs, the viewer with a PDF open and with a page that cannot be drawn, the sheet editor with a workbook open
# and the slide editor with a deck open; and the waits on a service that takes the request and
# never answers (its spinner moves for its first seconds, then holds still): a text
# translation, cancelled with Escape, a question to the AI provider, cancelled in the probe, and
# the PDF component's download from its banner, cancelled as its Cancel does (the milliseconds
# from the cancel to the wait's end, the job ended, are the table's last column; target below
# 200). Then the same waits left alone end by their time-outs: the translation's setting
# (OVISTO_IDLE_TRANSLATE_TIMEOUT, 10 s here) and the download's 60 s without a byte; the
# second table gives the seconds each took to end and what the screen said. Each screen is brought up as its run does, then the
# probe's own 100 ms tick is stopped (its "idle" request) and the program's utime+stime is
# read from /proc over the window; the frames drawn in it come from the state file's counter.
#   idle_cpu.sh RESOURCES ACCOUNT_PROBE AI_PROBE PAPERS_PROBE ADS_PROBE VIEWER_PANEL_PROBE \
#               EDITOR_SCREEN_PROBE SLIDE_EDITOR_PROBE TRANSLATE_PROBE MODELS_PROBE
# OVISTO_IDLE_SECONDS (30) is the window, OVISTO_IDLE_RUNS (3) the fresh starts per screen,
# OVISTO_IDLE_CPUS (2,3) the cores everything runs on, OVISTO_IDLE_SCREENS a subset
# ("profile signin ai ai-result papers ads ads-bad-picture ads-huge-text ads-endless-picture papers-running
# viewer viewer-failed-page sheet slide translate-waiting ask-waiting download-waiting"),
# OVISTO_IDLE_TIMEOUTS the waits whose time-out is timed ("translate-waiting download-waiting",
# empty for none). With
# OVISTO_IDLE_TRACE=DIR each run keeps the window's frame trace there (SCREEN-RUN.trace), and
# the frames of the measured window are counted by why they were drawn and who asked.
# The target for every screen: below 1 % of one core.
set -euo pipefail
if [ -z "${OVISTO_IDLE_PINNED:-}" ]; then
  OVISTO_IDLE_PINNED=1 exec taskset -c "${OVISTO_IDLE_CPUS:-2,3}" "$0" "$@"
fi
[ $# -eq 10 ] || {
  echo "usage: $0 RESOURCES ACCOUNT_PROBE AI_PROBE PAPERS_PROBE ADS_PROBE VIEWER_PANEL_PROBE EDITOR_SCREEN_PROBE SLIDE_EDITOR_PROBE TRANSLATE_PROBE MODELS_PROBE" >&2
  exit 2
}
resources="$1" account_probe="$2" ai_probe="$3" papers_probe="$4" ads_probe="$5"
viewer_probe="$6" editor_probe="$7" slide_probe="$8" translate_probe="$9" models_probe="${10}"
name=idle_cpu
xvfb_tools="soffice"
tessdata="${OVISTO_IDLE_TESSDATA:-/usr/share/tesseract-ocr/5/tessdata}"
trace_dir="${OVISTO_IDLE_TRACE:-}"
[ -z "$trace_dir" ] || mkdir -p "$trace_dir"
export OVISTO_SECRET_STORE=memory
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/../tests/programs/xvfb.sh"

seconds="${OVISTO_IDLE_SECONDS:-30}"
runs="${OVISTO_IDLE_RUNS:-3}"
screens="${OVISTO_IDLE_SCREENS:-profile signin ai ai-result papers ads ads-bad-picture ads-huge-text ads-endless-picture papers-running viewer viewer-failed-page sheet slide translate-waiting ask-waiting download-waiting}"
timeouts="${OVISTO_IDLE_TIMEOUTS-translate-waiting download-waiting}"
translate_timeout="${OVISTO_IDLE_TRANSLATE_TIMEOUT:-10}"
hz="$(getconf CLK_TCK)"
logo="$resources/icons/logo-64.png"

# Nothing may be opened outside the run.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

request() { printf '' >"$probe_work/$1"; }
# The program's utime+stime in clock ticks, in `ticks`.
read_ticks() {
  local stat fields
  read -r stat <"/proc/$app_pid/stat" || fail "the program ended"
  read -ra fields <<<"${stat##*) }"
  ticks=$((fields[11] + fields[12]))
}

# --- bringing each screen up, as its run does
up_profile() {
  start_app "$account_probe" "$resources" "$probe_work" en 60 "$logo"
  wait_for "the profile screen" "s['route'] == 'profile' and s.get('loaded') is True"
  request open-login
  wait_for "the login dialog" "s['open'] is True and s['typing'] is True"
  xdotool type --delay 40 "ada@example.org"
  press Tab
  xdotool type --delay 40 " pa ss "
  press Return
  wait_for "the signed-in profile" "s.get('signed_in') is True and s['open'] is False and s.get('profile') is True and s.get('avatar') is True and not s.get('syncing')"
}
# The account menu while a browser sign-in waits (up to minutes): only its spinner moves.
up_signin() {
  start_app "$account_probe" "$resources" "$probe_work" en 60 "$logo"
  wait_for "the profile screen" "s['route'] == 'profile' and s.get('loaded') is True"
  request browser
  wait_for "the browser sign-in" "s.get('waiting') is True"
}
up_ai() {
  start_app "$ai_probe" "$resources" "$probe_work" en
  wait_for "the templates" "s['templates'] == 10"
}
up_ai-result() {
  up_ai
  request select
  wait_for "the details" "s['step'] == 1"
  request generate
  wait_for "the result" "s['result_filled'] and s['result_text'] == s['letter']"
}
up_papers() {
  start_app "$papers_probe" "$resources" "$probe_work" en
  wait_for "the papers screen" "s['route'] == 'papers' and s['card'] == 'signed-out'"
  request sign-in
  wait_for "the kinds and the history" "s['card'] == 'kinds' and s['usage'] and s['history'] == 2"
}
up_papers-running() {
  up_papers
  request referat
  wait_for "the referat form" "s['card'] == 'form'"
  request topic
  request generate
  wait_for "the progress" "s['card'] == 'progress' and s['status'] == 'processing'"
}
up_ads() {
  start_app "$ads_probe" "$resources" "$probe_work" en
  wait_for "the creative and the notice" "s['ad'] == '0123456789abcdef' and s['critical'] == 1 and s['held'] == 2"
  request close_critical
  wait_for "the notice closed" "s['critical'] == 0"
}
# The side panel after a creative whose picture is a file address: no ad, nothing moving.
up_ads-bad-picture() {
  up_ads
  request bad_picture_ad
  wait_for "the creative dropped" "s['ad'] == ''"
}
# A creative of a megabyte of text: shown cut to its caps, nothing moving.
up_ads-huge-text() {
  up_ads
  request huge_text_ad
  wait_for "the long creative" "s['ad'] == 'aaaabbbbccccdddd'"
}
# A picture creative whose picture never ends arriving: no card meanwhile, nothing moving.
up_ads-endless-picture() {
  up_ads
  request endless_picture_ad
  wait_for "the picture asked for" "'/endless.png' in s['paths']"
}

# The documents the viewer and the editors open, made once: a three-page PDF and a deck by
# LibreOffice, a two-sheet workbook by openpyxl.
documents_made=""
make_documents() {
  [ -z "$documents_made" ] || return 0
  local doc="$work/documents"
  mkdir -p "$doc"
  local html="<html><head><meta charset=\"utf-8\"></head><body>" head
  for head in Alpha Bravo Charlie; do
    html+="<h1 style=\"page-break-before:always;font-size:40px\">$head</h1><p>The page of $head, in a quiet sample.</p>"
  done
  printf '%s</body></html>' "$html" >"$doc/book.html"
  timeout -k 5 180 soffice "-env:UserInstallation=file://$work/lo" --headless --norestore \
    --convert-to pdf:writer_web_pdf_Export --outdir "$doc" "$doc/book.html" >/dev/null 2>&1 || fail "LibreOffice made no PDF"
  /usr/bin/python3 - "$doc/deck.fodp" <<'PY' || fail "no deck source"
import sys
ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"')
def frame(cls, y, h, body):
    return (f'<draw:frame presentation:style-name="pr1" draw:layer="layout" presentation:class="{cls}" svg:x="1cm" svg:y="{y}cm" '
            f'svg:width="26cm" svg:height="{h}cm"><draw:text-box>{body}</draw:text-box></draw:frame>')
pages = "".join(
    f'<draw:page draw:name="S{n}" draw:style-name="dp1" draw:master-page-name="Default">'
    + frame("title", 0.5, 2, f"<text:p>Slide {n}</text:p>")
    + frame("outline", 3, 10, "<text:list><text:list-item><text:p>Point one</text:p></text:list-item>"
                               "<text:list-item><text:p>Point two</text:p></text:list-item></text:list>")
    + "</draw:page>" for n in (1, 2, 3))
open(sys.argv[1], "w").write(
    f'<?xml version="1.0" encoding="UTF-8"?><office:document {ns} office:version="1.3" '
    'office:mimetype="application/vnd.oasis.opendocument.presentation"><office:automatic-styles>'
    '<style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="15.75cm"/></style:page-layout>'
    '<style:style style:name="dp1" style:family="drawing-page"/><style:style style:name="pr1" style:family="presentation"/>'
    '</office:automatic-styles><office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1"/>'
    f'</office:master-styles><office:body><office:presentation>{pages}</office:presentation></office:body></office:document>')
PY
  timeout -k 5 180 soffice "-env:UserInstallation=file://$work/lo" --headless --norestore --convert-to pptx \
    --outdir "$doc" "$doc/deck.fodp" >/dev/null 2>&1 || fail "LibreOffice made no PPTX"
  /usr/bin/python3 - "$doc/budget.xlsx" <<'PY' || fail "openpyxl made no workbook"
import sys
import openpyxl
from openpyxl.styles import Font
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["Item", "Amount", "Share"])
for c in ws[1]:
    c.font = Font(bold=True)
for i in range(2, 42):
    ws.append([f"Line {i - 1}", i * 10, f"=B{i}/SUM(B$2:B$41)"])
wb.create_sheet("Notes")["A1"] = "Remarks"
wb.save(sys.argv[1])
PY
  [ -s "$doc/book.pdf" ] && [ -s "$doc/deck.pptx" ] && [ -s "$doc/budget.xlsx" ] || fail "a document is missing"
  documents_made=1
}
up_viewer() {
  make_documents
  start_app "$viewer_probe" "$resources" "$probe_work" "$tessdata" "$work/documents/book.pdf"
  wait_for "the document" "s.get('loaded') and s.get('doc') == 'book.pdf'"
}
# The viewer with a picture whose pixels cannot be decoded (its header is whole, its data cut):
# the page says it failed, and nothing asks for it again.
up_viewer-failed-page() {
  /usr/bin/python3 - "$work/broken.png" <<'PY' || fail "no broken picture"
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
pixels = zlib.compress(b"".join(b"\x00" + b"\x80" * 3 * 800 for _ in range(600)))
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 800, 600, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", pixels[: len(pixels) // 3]))
PY
  start_app "$viewer_probe" "$resources" "$probe_work" "$tessdata" "$work/broken.png"
  wait_for "the failed page" "s.get('loaded') and s.get('doc') == 'broken.png' and s.get('page_failed') is True"
}
up_sheet() {
  make_documents
  cp "$work/documents/budget.xlsx" "$work/budget.xlsx"
  start_app "$editor_probe" "$resources" "$probe_work" "$work/budget.xlsx"
  wait_for "the workbook" "s.get('sheet', {}).get('loaded') is True and not s['sheet']['busy']"
}
up_slide() {
  make_documents
  cp "$work/documents/deck.pptx" "$work/deck.pptx"
  start_app "$slide_probe" "$resources" "$probe_work" "$work/deck.pptx"
  wait_for "the deck" "s['loaded'] and s['canvas'][2] > s['canvas'][0] + 100"
}

# A translation handed to a service that takes it and never answers: only its spinner moves.
up_translate-waiting() {
  start_app "$translate_probe" "$resources" "$probe_work" silent
  focus_window
  wait_for "the waiting translation" "s['route'] == 'text_translate' and s['busy'] is True"
}
# Escape, as a user ends it: the time until the screen no longer waits, in `cancel_ms`.
cancel_translate-waiting() {
  local text="" start end
  focus_window
  clock_ms
  start=$now_ms
  deadline_in 10
  end=$deadline_ms
  xdotool key Escape
  while :; do
    IFS= read -r -d '' text <"$state" || true
    [[ $text =~ \"busy\":\ false ]] && break
    passed "$end" && fail "the translation did not end after Escape"
    sleep 0.005
  done
  clock_ms
  cancel_ms=$((now_ms - start))
}
# A question about a document to an AI provider that takes it and never answers.
up_ask-waiting() {
  start_app "$ai_probe" "$resources" "$probe_work" en
  wait_for "the templates" "s['templates'] == 10"
  request ask
  wait_for "the document" "s['ask_loaded']"
  request silent
  wait_for "the pending answer" "s['waiting'] is True"
}
# The pending answer cancelled: the probe times it from the cancel to the end of its job.
cancel_ask-waiting() {
  request cancel
  # The probe's tick is stopped: a pointer move brings the frame that reads the request.
  xdotool mousemove 4 4
  wait_for "the cancelled answer" "s['cancel_ms'] >= 0 and s['waiting'] is False"
  cancel_ms="$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["cancel_ms"])' "$state")"
}

# The PDF component's download from its banner, from a release server that takes the request
# and never answers: the resources lack the shipped library, as on a first start without it.
resources_without_pdfium() {
  [ -d "$work/resources-nopdf" ] && return 0
  cp -r "$resources" "$work/resources-nopdf"
  rm -rf "$work/resources-nopdf/pdfium"
  mkdir -p "$work/no-tessdata"
}
up_download-waiting() {
  resources_without_pdfium
  start_app "$models_probe" "$work/resources-nopdf" "$probe_work" "$work/no-tessdata" silent
  wait_for "the models screen" "s['route'] == 'models' and s['banner'] is True"
  request download
  wait_for "the waiting download" "s['pdfium_job'] is True"
}
cancel_download-waiting() {
  request cancel
  xdotool mousemove 4 4
  wait_for "the cancelled download" "s['cancel_ms'] >= 0 and s['pdfium_job'] is False"
  cancel_ms="$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["cancel_ms"])' "$state")"
}

# A wait left alone until its time-out ends it: the seconds from the wait seen to its end in
# `timeout_s`, what the screen then said in `timeout_text`.
timed_end() {
  local what="$1" ended="$2" text_expr="$3" limit="$4" start
  clock_ms
  start=$now_ms
  wait_for "$what" "$ended" "$limit"
  clock_ms
  timeout_s="$(awk -v d=$((now_ms - start)) 'BEGIN { printf "%.1f", d / 1000 }')"
  timeout_text="$(/usr/bin/python3 -c "import json,sys; s = json.load(open(sys.argv[1])); print($text_expr)" "$state")"
}
timeout_translate-waiting() {
  start_app "$translate_probe" "$resources" "$probe_work" "silent=$translate_timeout"
  focus_window
  wait_for "the waiting translation" "s['route'] == 'text_translate' and s['busy'] is True"
  timed_end "the translation's time-out" "s['busy'] is False" "s['error']" $((translate_timeout + 30))
}
timeout_download-waiting() {
  resources_without_pdfium
  start_app "$models_probe" "$work/resources-nopdf" "$probe_work" "$work/no-tessdata" silent
  wait_for "the models screen" "s['route'] == 'models' and s['banner'] is True"
  request download
  wait_for "the waiting download" "s['pdfium_job'] is True"
  timed_end "the download's time-out" "s['pdfium_job'] is False" "(s['notices'] or [''])[-1]" 120
}

# The trace's callers ("module+0xOFFSET") as "function file:line", through addr2line.
symbolise() {
  local text addr module offset name
  text="$(cat)"
  for addr in $(grep -oE '[^ ,=]+\+0x[0-9a-f]+' <<<"$text" | sort -u); do
    module="${addr%+0x*}" offset="0x${addr##*+0x}"
    # The outermost of an inlined chain is the caller's own function.
    name="$(addr2line -p -f -C -i -e "$module" "$offset" 2>/dev/null | tail -1 |
      sed -E 's/^ *\(inlined by\) //; s/ at .*\/([^/]+)$/ \1/; s/\(.*\)//')"
    [ -n "$name" ] && text="${text//"$addr"/"$name"}"
  done
  printf '%s\n' "$text"
}

# Each thread's utime+stime in clock ticks, "TID TICKS NAME" a line, into file $1.
thread_ticks() {
  local task stat fields
  : >"$1"
  for task in /proc/"$app_pid"/task/*; do
    read -r stat <"$task/stat" 2>/dev/null || continue
    read -ra fields <<<"${stat##*) }"
    printf '%s %s %s\n' "${task##*/}" $((fields[11] + fields[12])) "$(cat "$task/comm" 2>/dev/null)" >>"$1"
  done
}

# One window over the screen brought up: "PERCENT FRAMES_PER_SECOND" in `result`.
measure() {
  # The pointer rests away from every control; the probe stops its tick.
  xdotool mousemove 2 2
  request idle
  wait_for "the probe's idle mode" "s['idle'] is True"
  # The frames the last input and the settling after it still draw are not counted.
  sleep 1
  local f0 t0 ms0 l0=0
  [ -z "${trace_file:-}" ] || l0=$(wc -l <"$trace_file")
  read_frame
  f0=$frame
  [ -z "${trace_file:-}" ] || thread_ticks "$work/threads0"
  read_ticks
  t0=$ticks
  clock_ms
  ms0=$now_ms
  sleep "$seconds"
  read_ticks
  clock_ms
  read_frame
  result="$(awk -v d=$((ticks - t0)) -v hz="$hz" -v ms=$((now_ms - ms0)) -v f=$((frame - f0)) \
    'BEGIN { printf "%.2f %.2f", 100 * d / hz / (ms / 1000), f / (ms / 1000) }')"
  if [ -n "${trace_file:-}" ]; then
    # The threads that took the time (the window's own is the process's first).
    thread_ticks "$work/threads1"
    awk -v hz="$hz" -v ms=$((now_ms - ms0)) 'NR == FNR { t[$1] = $2; next }
      { d = $2 - ($1 in t ? t[$1] : 0); if (d > 0) printf "  %6.2f %%  thread %s %s\n", 100 * d / hz / (ms / 1000), $1, $3 }' \
      "$work/threads0" "$work/threads1" | sort -rn | head -6 >&2
    # Why the window's frames were drawn: reason, callers and events, most frequent first.
    # Each line: how many, the mean processor time of the frame's code and of the driver (ms).
    tail -n +$((l0 + 1)) "$trace_file" | awk '{ k = $3; c = 0; r = 0
        for (i = 5; i <= NF; i++) {
          if ($i ~ /^cpu=/) { split(substr($i, 5), t, "+"); c = t[1]; r = t[2] } else k = k " " $i
        }
        n[k]++; code[k] += c; drv[k] += r }
      END { for (k in n) printf "  %5d  %6.1f+%-6.1f %s\n", n[k], code[k] / n[k], drv[k] / n[k], k }' |
      sort -rn | head -12 | symbolise >&2
  fi
}

load="$(cut -d' ' -f1-3 /proc/loadavg)"
table="$work/table"
: >"$table"
for screen in $screens; do
  declare -F "up_$screen" >/dev/null || fail "no screen $screen"
  percents=() rates=() cancels=()
  for ((run = 1; run <= runs; run++)); do
    # Every start is a first one: no settings, ledger or seen notice kept from the last.
    rm -rf "$HOME" && mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
    trace_file=""
    if [ -n "$trace_dir" ]; then
      trace_file="$trace_dir/$screen-$run.trace"
      export OVISTO_FRAME_TRACE="$trace_file"
    fi
    "up_$screen"
    measure
    read -r p r <<<"$result"
    percents+=("$p") rates+=("$r")
    echo "$name: $screen run $run: $p % of a core, $r frames/s" >&2
    if declare -F "cancel_$screen" >/dev/null; then
      "cancel_$screen"
      cancels+=("$cancel_ms")
      echo "$name: $screen run $run: cancelled in $cancel_ms ms" >&2
    fi
    stop_app
  done
  printf '%s %s | %s | %s\n' "$screen" "${percents[*]}" "${rates[*]}" "${cancels[*]:--}" >>"$table"
done

echo
echo "Idle processor time, % of one core over ${seconds} s per run (cores $(taskset -pc $$ | sed 's/.*: //'), load $load at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end; target below 1 %)"
printf '%-18s %-22s %7s %7s %10s  %s\n' screen runs min median frames/s "cancel ms (max)"
awk -F' [|] ' '{
  n = split($1, a, " "); name = a[1]; m = n - 1
  for (i = 2; i <= n; i++) v[i - 1] = a[i] + 0
  for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
  med = m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  k = split($2, r, " ")
  for (i = 1; i <= k; i++) w[i] = r[i] + 0
  for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (w[j] < w[i]) { t = w[i]; w[i] = w[j]; w[j] = t }
  rmed = k % 2 ? w[(k + 1) / 2] : (w[k / 2] + w[k / 2 + 1]) / 2
  runs = ""; for (i = 2; i <= n; i++) runs = runs (i > 2 ? " " : "") a[i]
  c = split($3, x, " "); cmax = "-"
  for (i = 1; i <= c; i++) if (x[i] != "-" && (cmax == "-" || x[i] + 0 > cmax + 0)) cmax = x[i]
  printf "%-18s %-22s %7.2f %7.2f %10.2f  %s\n", name, runs, v[1], med, rmed, cmax
}' "$table"

[ -n "$timeouts" ] || exit 0
echo
echo "Waits left alone: the seconds until their time-out ends them, and what the screen then says"
for screen in $timeouts; do
  declare -F "timeout_$screen" >/dev/null || fail "no time-out for $screen"
  rm -rf "$HOME" && mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
  unset OVISTO_FRAME_TRACE
  "timeout_$screen"
  printf '%-18s %6s s  %s\n' "$screen" "$timeout_s" "$timeout_text"
  stop_app
done
