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
[ -x "$binary" ] || { echo "screenshot: no app at $binary" >&2; exit 2; }

# The display, the private home (or the one named) and the clean-up of the whole-program runs.
name=screenshot
xvfb_size="$size"
xvfb_tools=""
xvfb_home="$home"
# shellcheck source=tests/programs/xvfb.sh
. "$root/tests/programs/xvfb.sh"

start_app "$binary" "${app_args[@]}"
# The first frames draw something that is not one flat colour.
drawn() {
  running || fail "the app ended: $(cat "$work/app.out")"
  import -window root "$work/probe.png" 2>/dev/null || return 1
  [ "$(convert "$work/probe.png" -format '%k' info: 2>/dev/null || echo 0)" -gt 16 ]
}
retry "$step_seconds" drawn || fail "nothing was drawn"
for point in "${clicks[@]}"; do
  click_at "${point%,*}" "${point#*,}"
done
sleep "$settle"
import -window root "$out"
echo "$out"
