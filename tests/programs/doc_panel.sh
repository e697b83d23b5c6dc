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

start_app "$probe" "$resources" "$probe_work"
wait_for "the running translation" "s['phase'] == 'running'"
# Each section takes 2.5 s at the translator: the running panel is shot while the state says
# so, and read afterwards.
running_shots=()
for i in 1 2 3 4 5; do
  /usr/bin/python3 -c 'import json,sys; sys.exit(json.load(open(sys.argv[1]))["phase"] != "running")' "$state" || break
  shoot "side-running-$i"
  running_shots+=("side-running-$i")
done
read_running=""
for shot in "${running_shots[@]}"; do has_words "$shot" Translate document Translating && { read_running=1; break; }; done
[ -n "$read_running" ] || fail "the running side panel reads: $(all_words "${running_shots[0]:-side-running-1}")"
wait_for "the result" "s['phase'] == 'done'"
shoot_until side-result has_words Translated report.kaa.docx || fail "the result card reads: $(all_words side-result)"
touch "$probe_work/page"
wait_for "the full page" "s['page']"
shoot_until page has_words Another report.docx || fail "the page reads: $(all_words page)"
[ -f "$probe_work/report.kaa.docx" ] || fail "no output file"
echo "$name: ok"
