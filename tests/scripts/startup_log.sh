#!/usr/bin/env bash
# A first start with an empty home and no XDG variables leaves the session's INFO line in
# ~/.local/share/ovisto-desktop/logs/app.log. The app runs on a private display and is
# stopped once the line is there (it is written before the window opens), or at a deadline.
set -euo pipefail
app="$1"
name=startup_log
xvfb_tools=""
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/../programs/xvfb.sh"
home="$work/first-home"
mkdir -p "$home"
env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" "$app" >"$work/app.out" 2>&1 &
app_pid=$!
log="$home/.local/share/ovisto-desktop/logs/app.log"
started() { grep -Eq '^[0-9]+ INFO session started v0\.2\.14$' "$log" 2>/dev/null; }
retry 90 started || fail "no session line in $log: $(cat "$log" 2>/dev/null)"
