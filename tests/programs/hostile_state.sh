#!/usr/bin/env bash
# The app starts under Xvfb over a "ui_state.toml" whose one dotted key has 50,000 parts
# (about 200 KB, which would make the TOML parser recurse until the stack runs out): it opens
# its window with the default state and keeps the file aside as "ui_state.toml.invalid".
set -euo pipefail
app="$1"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "hostile_state: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "hostile_state: $*" >&2; [ -f "$work/app.out" ] && tail -n 40 "$work/app.out" >&2; exit 1; }

Xvfb -displayfd 4 -screen 0 1240x820x24 -nolisten tcp 4>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" LIBGL_ALWAYS_SOFTWARE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

state="$XDG_CONFIG_HOME/ovisto-desktop/ui_state.toml"
mkdir -p "$(dirname "$state")"
{ printf 'a'; for _ in $(seq 1 5000); do printf '.a.a.a.a.a.a.a.a.a.a'; done; printf ' = 1\n'; } >"$state"
cp "$state" "$work/original.toml"
[ "$(stat -c %s "$state")" -ge 100000 ] || fail "the hostile file was not written"

"$app" >"$work/app.out" 2>&1 &
app_pid=$!
timeout 30 xdotool search --sync --classname ovisto-desktop >/dev/null || fail "no window opened over the hostile ui_state.toml"
# The window may come up before the shell's state is read.
for _ in $(seq 1 100); do cmp -s "$state.invalid" "$work/original.toml" && break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null || fail "the app died"
cmp -s "$state.invalid" "$work/original.toml" || fail "the hostile file was not kept aside as ui_state.toml.invalid"

kill -TERM "$app_pid"
for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "SIGTERM did not close the window"
wait "$app_pid" || fail "the app exited with $?"
app_pid=""
echo "hostile_state: ok"
