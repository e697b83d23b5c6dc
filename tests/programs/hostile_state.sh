#!/usr/bin/env bash
# The app starts under Xvfb over a "ui_state.toml" whose one dotted key has 50,000 parts
# (about 200 KB, which would make the TOML parser recurse until the stack runs out): it opens
# its window with the default state and keeps the file aside as "ui_state.toml.invalid".
set -euo pipefail
app="$1"
name=hostile_state
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

ui_file="$XDG_CONFIG_HOME/ovisto-desktop/ui_state.toml"
mkdir -p "$(dirname "$ui_file")"
{ printf 'a'; for _ in $(seq 1 5000); do printf '.a.a.a.a.a.a.a.a.a.a'; done; printf ' = 1\n'; } >"$ui_file"
cp "$ui_file" "$work/original.toml"
[ "$(stat -c %s "$ui_file")" -ge 100000 ] || fail "the hostile file was not written"

start_app "$app"
# The window may come up before the shell's state is read.
kept_aside() { running || fail "the app died"; cmp -s "$ui_file.invalid" "$work/original.toml"; }
wait_until "the hostile file kept aside as ui_state.toml.invalid" kept_aside

kill -TERM "$app_pid"
retry "$step_seconds" ended || fail "SIGTERM did not close the window"
wait "$app_pid" || fail "the app exited with $?"
app_pid=""
echo "hostile_state: ok"
