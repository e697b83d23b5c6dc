#!/usr/bin/env bash
# Under Xvfb: the viewer holds a PDF whose one page would take days to draw (forms drawing
# forms, 10^12 squares in three kilobytes). The program still quits at once on SIGTERM: the
# page in hand is aborted, no thread is waited for past the deadline.
set -euo pipefail
app="$1"
name=viewer_bomb_quit
xvfb_tools=""
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

/usr/bin/python3 - "$work/bomb.pdf" <<'PY'
import sys
levels = 12
objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 4 0 R >> >> /Contents %d 0 R >>" % (4 + levels)]
def stream(extra, data):
    return b"<< " + extra + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
for i in range(levels):
    if i == levels - 1:
        objs.append(stream(b"/Type /XObject /Subtype /Form /BBox [0 0 612 792]", b"0 0 1 1 re f"))
    else:
        objs.append(stream(b"/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /X %d 0 R >> >>" % (5 + i),
                           b"/X Do\n" * 10))
objs.append(stream(b"", b"/X Do"))
out, offsets = b"%PDF-1.7\n", []
for n, o in enumerate(objs):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % (n + 1) + o + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
open(sys.argv[1], "wb").write(out)
PY

start_app "$app" "$work/bomb.pdf"
# The page and its thumbnail are asked for as the window comes up; give the render threads
# time to be inside them (a page stops by itself only after its 8 s budget).
sleep 3
running || fail "the app died with the page in hand"
clock_ms
asked=$now_ms
kill -TERM "$app_pid"
retry 20 ended || fail "SIGTERM did not end the program within 20 s"
clock_ms
took=$(( now_ms - asked ))
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "the app exited with $status"
[ "$took" -le $(( 2000 * OVISTO_TIME_SCALE )) ] || fail "quitting took $took ms with the page in hand"
echo "viewer_bomb_quit: ok ($took ms)"
