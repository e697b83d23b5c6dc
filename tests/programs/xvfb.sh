# Sourced by the whole-program runs under Xvfb. Set `name` (the run's name in messages) and
# `artifacts` (where screenshots stay) first. Gives a private display, home and work folder,
# cleanup on exit (the app in `app_pid`, the display, the work folder), `fail`, `shoot`, the
# words tesseract reads on a screenshot, and `wait_for` over the probe's state file `state`.
for tool in Xvfb xdotool import convert tesseract; do
  command -v "$tool" >/dev/null || { echo "$name: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
mkdir -p "$artifacts"
rm -f "$artifacts"/*.png
work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
stop_app() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  app_pid=""
}
cleanup() {
  stop_app
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Extra lines for a failure report: a function `fail_context` the run may define.
fail() {
  echo "$name: $*" >&2
  if declare -F fail_context >/dev/null; then fail_context >&2; fi
  [ -f "$work/app.out" ] && tail -n 40 "$work/app.out" >&2
  exit 1
}

Xvfb -displayfd 4 -screen 0 "${xvfb_size:-1240x820}x24" -nolisten tcp +extension GLX 4>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/run" LIBGL_ALWAYS_SOFTWARE=1
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

shoot() { sleep 0.6; import -window root "$artifacts/$1.png"; }
# Shoots again until a judge passes, for up to 20 s: a loaded machine may take a while to
# draw the next frame. `shoot_until SHOT JUDGE ARGS...` calls `JUDGE SHOT ARGS...`.
shoot_until() {
  local shot="$1" judge="$2"
  shift 2
  for _ in $(seq 1 20); do
    shoot "$shot"
    "$judge" "$shot" "$@" && return 0
    sleep 0.4
  done
  return 1
}
# One line per word with its box: left top width height text. $2: tesseract languages.
# The shot is enlarged `ocr_scale` times first (2 unless the run sets it): small labels
# read reliably only when enlarged.
words() {
  local scale="${ocr_scale:-2}"
  convert "$artifacts/$1.png" -resize "$((scale * 100))%" "$work/$1-big.png"
  OMP_THREAD_LIMIT=1 tesseract "$work/$1-big.png" - -l "${2:-eng}" --psm 11 tsv 2>/dev/null |
    awk -F'\t' -v s="$scale" 'NR > 1 && $12 != "" { print $7/s, $8/s, $9/s, $10/s, $12 }'
}

# A Python expression over the state `s` the probe writes to "$state"; true within 60 s or the
# run fails with a screenshot of the moment.
wait_for() {
  local what="$1" expr="$2"
  for _ in $(seq 1 600); do
    if [ -f "$state" ] && /usr/bin/python3 - "$state" "$expr" <<'PY' 2>/dev/null; then return 0; fi
import json, sys
s = json.load(open(sys.argv[1]))
sys.exit(0 if eval(sys.argv[2]) else 1)
PY
    sleep 0.1
  done
  shoot "timeout-$(echo "$what" | tr ' ' '-')" || true
  fail "timed out waiting for $what"
}
# The words read on a shot, on one line.
all_words() { words "$1" | awk '{ print $5 }' | tr '\n' ' '; }
# Whether every word given begins a word read on the shot: `has_words SHOT WORDS...`.
has_words() {
  local shot="$1" all
  shift
  all="$(all_words "$shot")"
  for w in "$@"; do case " $all " in *" $w"*) ;; *) return 1 ;; esac; done
}
