#!/usr/bin/env bash
# Under Xvfb: the document translation panel as a side panel while a translation runs and
# with its result card, then as the full page. Tesseract reads each screenshot's texts.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=doc_panel
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
state="$work/probe/state.json"
mkdir -p "$work/probe"
phase() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["phase"])' "$state" 2>/dev/null || true; }
wait_phase() {
  for _ in $(seq 1 600); do [ "$(phase)" = "$1" ] && return 0; sleep 0.1; done
  shoot "timeout-$1" || true
  fail "timed out waiting for $1 (now: $(phase))"
}

"$probe" "$resources" "$work/probe" >"$work/app.out" 2>&1 &
app_pid=$!
wait_phase running
shoot_until side-running has_words Translate document Translating || fail "the running side panel reads: $(words side-running | awk '{ print $5 }' | tr '\n' ' ')"
wait_phase done
shoot_until side-result has_words Translated report.kaa.docx || fail "the result card reads: $(words side-result | awk '{ print $5 }' | tr '\n' ' ')"
touch "$work/probe/page"
shoot_until page has_words Another report.docx || fail "the page reads: $(words page | awk '{ print $5 }' | tr '\n' ' ')"
[ -f "$work/probe/report.kaa.docx" ] || fail "no output file"
echo "$name: ok"
