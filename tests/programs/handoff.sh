#!/usr/bin/env bash
# A second launch with a file hands the file to the running instance and exits 0
# without a window and without touching the log; the first instance opens the file
# (its log records the viewer screen) and, closed by SIGTERM, ends its session cleanly.
set -euo pipefail
app="$1"
name=handoff
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
log="$XDG_DATA_HOME/ovisto-desktop/logs/app.log"
fail_context() { [ -f "$log" ] && { echo "--- app.log"; cat "$log"; }; }
in_log() { grep -q "$1" "$log" 2>/dev/null; }

start_app "$app"
# The first instance listens for handed-over files once its session has started.
wait_until "the first instance's session" in_log 'INFO session started'

printf '%%PDF-1.4\n%%%%EOF\n' >"$work/report one.pdf"
timeout "$step_seconds" "$app" "$work/report one.pdf" >"$work/second.out" 2>&1 || fail "the second launch exited with $?"
[ "$(xdotool search --classname ovisto-desktop | wc -l)" -eq 1 ] || fail "the second launch opened a window"

wait_until "the handed-over file in the viewer" in_log ' INFO screen viewer$'
[ "$(grep -c 'INFO session started' "$log")" -eq 1 ] || fail "the second launch wrote to the log"
[ -e "$XDG_DATA_HOME/ovisto-desktop/session.lock" ] || fail "no session marker while running"

kill -TERM "$app_pid"
retry "$step_seconds" ended || fail "SIGTERM did not close the window"
wait "$app_pid" || fail "the first instance exited with $?"
app_pid=""
[ "$(tail -n1 "$log" | cut -d' ' -f2-)" = "INFO session ended" ] || fail "the log does not end with the session's end"
[ ! -e "$XDG_DATA_HOME/ovisto-desktop/session.lock" ] || fail "the session marker was left behind"
echo "handoff: ok"
