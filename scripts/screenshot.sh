#!/usr/bin/env bash
# Runs the desktop app under a private Xvfb display, waits until it has drawn,
# and writes a PNG of the screen.
#
#   scripts/screenshot.sh [--size WxH] [--out FILE] [--binary PATH] [--home DIR] [--wait SECONDS]
#                         [--click X,Y]… [-- APP ARGS…]
#
# --click clicks at a point (in order) once the app has drawn, to show another screen.
#
# Each run uses a fresh home directory (a first run) unless --home names one.
# The environment passes through, so LANG=ru_RU.UTF-8 scripts/screenshot.sh shows
# a first run in Russian.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size="1240x820"
out="screenshot.png"
binary="${OVISTO_DESKTOP:-$root/build/ovisto_desktop}"
home=""
settle="1.0"
app_args=()
clicks=()
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --binary) binary="$2"; shift 2 ;;
    --home) home="$2"; shift 2 ;;
    --wait) settle="$2"; shift 2 ;;
    --click) clicks+=("$2"); shift 2 ;;
    --) shift; app_args=("$@"); break ;;
    *) app_args+=("$1"); shift ;;
  esac
done
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/deps.sh installs it)" >&2; exit 2; }
done
[ -x "$binary" ] || { echo "screenshot: no app at $binary" >&2; exit 2; }

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to the pipe.
Xvfb -displayfd 4 -screen 0 "${size}x24" -nolisten tcp +extension GLX 4>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "screenshot: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

if [ -z "$home" ]; then
  home="$work/home"
  mkdir -p "$home"
fi
export HOME="$home"
export XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export LIBGL_ALWAYS_SOFTWARE=1

"$binary" "${app_args[@]}" >"$work/app.out" 2>&1 &
app_pid=$!

# The window appears, then the first frames draw something that is not one flat colour.
if ! timeout 20 xdotool search --sync --classname ovisto-desktop >/dev/null 2>&1; then
  echo "screenshot: the app opened no window" >&2
  cat "$work/app.out" >&2
  exit 1
fi
drawn=""
for _ in $(seq 1 100); do
  import -window root "$work/probe.png" 2>/dev/null || true
  colours="$(convert "$work/probe.png" -format '%k' info: 2>/dev/null || echo 0)"
  if [ "${colours:-0}" -gt 16 ]; then drawn=1; break; fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$drawn" ] || { echo "screenshot: nothing was drawn" >&2; cat "$work/app.out" >&2; exit 1; }
for point in "${clicks[@]}"; do
  xdotool mousemove "${point%,*}" "${point#*,}" click 1
  sleep 0.5
done
sleep "$settle"
import -window root "$out"
echo "$out"
