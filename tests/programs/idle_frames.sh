#!/usr/bin/env bash
# Under Xvfb: the window's frames while nobody touches it, read from its frame trace
# (OVISTO_FRAME_TRACE) over the papers probe with a generation running, its card's clock
# showing seconds. Once the probe's own tick is stopped: the clock's frame comes once a
# second, each on its own (no second frame right behind it that nothing asked for); a frame
# that changes nothing on the screen (a poll's reply with the same progress) is not rendered,
# and every clock frame is. Every wait is on the state file or the trace, with its deadline.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=idle_frames
xvfb_tools=""
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
export OVISTO_SECRET_STORE=memory
trace="$work/frames.trace"
export OVISTO_FRAME_TRACE="$trace"
request() { printf '' >"$probe_work/$1"; }

start_app "$probe" "$resources" "$probe_work" en
wait_for "the papers screen" "s['route'] == 'papers' and s['card'] == 'signed-out'"
request sign-in
wait_for "the kinds" "s['card'] == 'kinds' and s['usage']"
request referat
wait_for "the referat form" "s['card'] == 'form'"
request topic
request generate
wait_for "the progress" "s['card'] == 'progress' and s['status'] == 'processing'"
xdotool mousemove 2 2
request idle
wait_for "the probe's idle mode" "s['idle'] is True"
[ -s "$trace" ] || fail "no frame trace"
from=$(($(wc -l <"$trace") + 1))

# The frames since the idle mode: at least two unchanged ones (a poll comes every 3 s) and
# seven rendered ones.
since() { tail -n +"$from" "$trace"; }
enough() {
  local lines
  lines="$(since)"
  [ "$(grep -c unchanged <<<"$lines")" -ge 2 ] && [ "$(grep -vc unchanged <<<"$lines")" -ge 7 ]
}
wait_until "two unchanged frames and seven rendered ones" enough
cp "$trace" "$artifacts/frames.trace"
since >"$work/idle.trace"

/usr/bin/python3 - "$work/idle.trace" <<'PY' || fail "the idle frames are wrong (see frames.trace in the artifacts)"
import sys
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
# The first two may still belong to the tick that was stopped.
rows = rows[2:]
bad = []
rendered = [r for r in rows if "unchanged" not in r]
for prev, row in zip(rows, rows[1:]):
    # A frame nothing asked for right after a timed one: the wake the timed request posted.
    if row[2] == "event" and not any(f.startswith("events=") for f in row) and int(row[3]) < 50:
        bad.append(f"an unasked frame after frame {prev[1]}: {' '.join(row)}")
# Rendered frames: the clock's, about a second apart (a poll's reply that lands on a turn of
# the clock draws that turn, and the clock's own frame is then not due).
times = [int(r[0]) for r in rendered]
for a, b in zip(times, times[1:]):
    if b - a < 700:
        bad.append(f"two rendered frames {b - a} ms apart")
if len(rendered) < 4:
    bad.append(f"only {len(rendered)} rendered frames")
for b in bad:
    print(b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY
stop_app
