#!/usr/bin/env bash
# A second launch with a file hands the file to the running instance and exits 0
# without a window and without touching the log; the first instance opens the file
# (its log records the viewer screen) and, closed by SIGTERM, ends its session cleanly.
set -euo pipefail
app="$1"
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "handoff: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
work="$(mktemp -d)"
xvfb_pid=""
first=""
cleanup() {
  [ -n "$first" ] && kill -9 "$first" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "handoff: $*" >&2; [ -f "$log" ] && { echo "--- app.log" >&2; cat "$log" >&2; }; exit 1; }

Xvfb -displayfd 4 -screen 0 1240x820x24 -nolisten tcp 4>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" LIBGL_ALWAYS_SOFTWARE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
log="$XDG_DATA_HOME/ovisto-desktop/logs/app.log"

"$app" >"$work/first.out" 2>&1 &
first=$!
timeout 20 xdotool search --sync --classname ovisto-desktop >/dev/null || fail "the first instance opened no window"
sleep 1

printf '%%PDF-1.4\n%%%%EOF\n' >"$work/report one.pdf"
start=$(date +%s)
timeout 20 "$app" "$work/report one.pdf" >"$work/second.out" 2>&1 || fail "the second launch exited with $?"
[ $(( $(date +%s) - start )) -le 10 ] || fail "the second launch took too long"
[ "$(xdotool search --classname ovisto-desktop | wc -l)" -eq 1 ] || fail "the second launch opened a window"

for _ in $(seq 1 100); do grep -q ' INFO screen viewer$' "$log" && break; sleep 0.1; done
grep -q ' INFO screen viewer$' "$log" || fail "the first instance did not open the handed-over file"
[ "$(grep -c 'INFO session started' "$log")" -eq 1 ] || fail "the second launch wrote to the log"
[ -e "$XDG_DATA_HOME/ovisto-desktop/session.lock" ] || fail "no session marker while running"

kill -TERM "$first"
for _ in $(seq 1 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "SIGTERM did not close the window"
wait "$first" || fail "the first instance exited with $?"
first=""
[ "$(tail -n1 "$log" | cut -d' ' -f2-)" = "INFO session ended" ] || fail "the log does not end with the session's end"
[ ! -e "$XDG_DATA_HOME/ovisto-desktop/session.lock" ] || fail "the session marker was left behind"
echo "handoff: ok"
