# shellcheck shell=bash
# The preamble of every whole-program run under Xvfb (and of scripts/screenshot.sh), sourced
# after the run has set:
#   name        its name in messages
#   artifacts   where screenshots stay (optional: without it they stay in the work folder)
#   xvfb_size   the screen, 1240x820 unless set
#   xvfb_tools  the programs the run needs besides Xvfb, xdotool and ImageMagick, checked
#               before anything starts (tesseract unless set)
#   xvfb_home   a home folder to use instead of a fresh private one
#   keep_work   (from the environment) keep the work folder after the run, to look into it
#
# It gives a private display on a free number, a private home with its XDG folders, a work
# folder `work` and clean-up on exit (the program in `app_pid`, the processes the run lists in
# `helper_pids`, the display, the work folder).
#
# Every wait has a deadline, so no run can hang: a step may take `step_seconds` (120, or
# OVISTO_XVFB_STEP_SECONDS) times OVISTO_TIME_SCALE (below) before it fails, which leaves a
# loaded or two-core machine time to draw. Runs over a probe wait on its state file `state`
# (WORK/probe/state.json, rewritten whole after every frame with a `frame` counter); runs of
# the program itself, which writes no state, judge screenshots until the deadline instead.
# Beside the state a probe keeps `drawn` (drawn.tsv): the words its last frame drew, with
# their boxes. What a run looks for on a shot is found there; tesseract reads a shot only
# without a probe, or where the run asks for what the toolkit did not draw as text (a page's
# picture, a scan) with `words_from=ocr` or `both`.
for tool in Xvfb xdotool import convert ${xvfb_tools-tesseract}; do
  command -v "$tool" >/dev/null || { echo "$name: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
work="$(mktemp -d)"
artifacts="${artifacts:-$work/shots}"
mkdir -p "$artifacts"
rm -f "$artifacts"/*.png
probe_work="$work/probe"
state="$probe_work/state.json"
drawn="$probe_work/drawn.tsv"
mkdir -p "$probe_work"
# Unset, the time scale follows the machine's load as the run starts: one more for each
# machine's worth of runnable work beyond the first, at most 4. A run that shares the machine
# with a parallel build is judged by the share of it that it gets, and what the bounds catch (a
# wait of seconds on an idle machine, or no end at all) still shows.
if [ -z "${OVISTO_TIME_SCALE:-}" ]; then
  read -r load_now _ </proc/loadavg
  cpus_online=$(getconf _NPROCESSORS_ONLN)
  OVISTO_TIME_SCALE=$(( (${load_now%.*} + cpus_online) / cpus_online ))
  (( OVISTO_TIME_SCALE <= 4 )) || OVISTO_TIME_SCALE=4
  # A sanitized build runs several times slower than the release build.
  [ "${OVISTO_SANITIZED:-0}" != 1 ] || OVISTO_TIME_SCALE=$(( OVISTO_TIME_SCALE * 4 ))
fi
export OVISTO_TIME_SCALE
step_seconds=$(( ${OVISTO_XVFB_STEP_SECONDS:-120} * OVISTO_TIME_SCALE ))
xvfb_pid=""
app_pid=""
window=""

# The time since the epoch in milliseconds, in `now_ms` (no process is started).
clock_ms() { now_ms=$(( ${EPOCHREALTIME//[!0-9]/} / 1000 )); }
# The deadline SECONDS (a step's unless given) from now, in `deadline_ms`.
deadline_in() { clock_ms; deadline_ms=$(( now_ms + ${1:-$step_seconds} * 1000 )); }
passed() { clock_ms; [ "$now_ms" -ge "$1" ]; }

stop_app() {
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    local end
    deadline_in 20
    end=$deadline_ms
    while kill -0 "$app_pid" 2>/dev/null && ! passed "$end"; do sleep 0.1; done
    kill -9 "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  app_pid=""
  window=""
}
cleanup() {
  stop_app
  for pid in ${helper_pids:-}; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  [ -n "${keep_work:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
# A failure report: the message, the probe's last state, a function `fail_context` the run
# may define, and the end of the program's output.
fail() {
  echo "$name: $*" >&2
  [ -f "$state" ] && echo "state: $(cat "$state")" >&2
  if declare -F fail_context >/dev/null; then fail_context >&2; fi
  [ -f "$work/app.out" ] && tail -n 40 "$work/app.out" >&2
  exit 1
}

# Runs a command until it succeeds: `retry SECONDS COMMAND...`; 1 once the deadline passed.
retry() {
  local end
  deadline_in "$1"
  end=$deadline_ms
  shift
  until "$@"; do
    passed "$end" && return 1
    sleep 0.1
  done
}
# `wait_until WHAT COMMAND...`: the command succeeds within a step, or the run fails.
wait_until() {
  local what="$1"
  shift
  retry "$step_seconds" "$@" || { snap "timeout-${what// /-}"; fail "timed out waiting for $what"; }
}

# The display: a number of the run's own, never one Xvfb picks by scanning. Servers of parallel
# runs that scan together can meet on one number, where the loser may answer for a moment or
# take the winner's socket file with it, and a run then talks to a server that ends with
# another run. So each run reserves a number with a lock of its own (held by this shell and
# its children, Xvfb among them, so a server that outlives a killed run keeps its number),
# starts Xvfb on it, and takes the server only once it answers and the X lock file of that
# display names its process. A number whose server cannot start (another X server holds it)
# gives way to the next. The server never resets: by default an X server resets when its last
# client leaves, and the probe that connects right after the readiness check (itself the last
# client) can meet the reset and find no display.
xvfb_owned() {
  local owner=""
  kill -0 "$xvfb_pid" 2>/dev/null || return 1
  { read -r owner <"/tmp/.X$xvfb_display-lock"; } 2>/dev/null || true
  [ "${owner// /}" = "$xvfb_pid" ] && xdpyinfo -display ":$xvfb_display" >/dev/null 2>&1
}
xvfb_settled() { xvfb_owned || ! kill -0 "$xvfb_pid" 2>/dev/null; }
xvfb_display=""
xvfb_locks=/tmp/ovisto-xvfb-locks
mkdir -p "$xvfb_locks" && { chmod 1777 "$xvfb_locks" 2>/dev/null || true; }
for _ in $(seq 1 40); do
  candidate=$(( 1000 + (RANDOM * 32768 + RANDOM + $$) % 30000 ))
  [ -e "/tmp/.X$candidate-lock" ] && continue
  exec {xvfb_lock}>"$xvfb_locks/$candidate" || continue
  if ! flock -n "$xvfb_lock"; then exec {xvfb_lock}>&-; continue; fi
  xvfb_display=$candidate
  Xvfb ":$xvfb_display" -screen 0 "${xvfb_size:-1240x820}x24" -nolisten tcp -noreset +extension GLX 2>"$work/xvfb.log" &
  xvfb_pid=$!
  retry 60 xvfb_settled || true
  xvfb_owned && break
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
  exec {xvfb_lock}>&-
  xvfb_display=""
done
echo "${xvfb_display:-}" >"$work/display"
xvfb_owned || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$xvfb_display"
export HOME="${xvfb_home:-$work/home}"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/run" LIBGL_ALWAYS_SOFTWARE=1
# The runs seed their own recognition data: the system's tessdata stays out unless a run names it.
export OVISTO_SYSTEM_TESSDATA="${OVISTO_SYSTEM_TESSDATA-}"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# --- the program

# Starts the program (a probe or the app itself) with its output in "$work/app.out" and waits
# for its window, whose id lands in `window`: `start_app COMMAND...`.
start_app() {
  rm -f "$state" "$drawn"
  "$@" >"$work/app.out" 2>&1 &
  app_pid=$!
  window=""
  wait_until "the window" find_window
}
# The window once it is mapped: the program gives it its place first, so a move made after
# this is not undone.
find_window() {
  running || fail "the program ended before its window opened"
  window="$(xdotool search --onlyvisible --classname ovisto-desktop 2>/dev/null | head -n1)"
  [ -n "$window" ]
}
# Whether the program still runs, or has ended.
running() { [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; }
ended() { ! running; }
# A probe that ends by itself: it ends within SECONDS (30) with status 0, or the run fails.
finish_probe() {
  retry "${1:-30}" ended || fail "the probe did not end"
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=""
  [ "$rc" -eq 0 ] || fail "the probe ended with status $rc"
}

# The folder FOLDER of the shared corpora, which sit beside the source tree, the nearest above
# it: `shared_corpus FOLDER` prints its path, or fails the run.
shared_corpus() {
  local up
  up="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  while [ "$up" != "/" ]; do
    [ -d "$up/shared/corpora/$1" ] && { echo "$up/shared/corpora/$1"; return 0; }
    up="$(dirname "$up")"
  done
  fail "no $1 in the shared corpora"
}

# Leaves the request file NAME in the probe's work folder holding TEXT (nothing unless given):
# `put_request NAME [TEXT]`. The file appears whole, by a rename: a probe looks for its requests
# every frame, and one that finds a file a shell has created but not yet written takes it empty
# (an open of "" that opens nothing) while the text goes to the file it has just removed.
put_request() {
  printf '%s' "${2-}" >"$probe_work/.$1.part"
  mv -f "$probe_work/.$1.part" "$probe_work/$1"
}

# --- the probe's state

# The probe's last frame number, in `frame`; 1 without a probe or before its first frame.
read_frame() {
  frame=""
  local text=""
  [ -f "$state" ] || return 1
  IFS= read -r -d '' text <"$state" || true
  [[ $text =~ \"frame\":\ ([0-9]+) ]] || return 1
  frame=${BASH_REMATCH[1]}
}
# Until the probe has drawn N more frames (1 unless given); at once without a probe.
wait_frames() {
  read_frame || return 0
  local want=$((frame + ${1:-1})) end
  deadline_in
  end=$deadline_ms
  while read_frame && [ "$frame" -lt "$want" ]; do
    running || return 0
    passed "$end" && fail "the probe drew no frame for $step_seconds s"
    sleep 0.02
  done
}
# Whether a Python expression over the state `s` the probe writes comes true within a step
# (or SECONDS): `state_soon EXPR [SECONDS]`; 1 once the time passed or the program ended.
state_soon() {
  local expr="$1" seconds="${2:-$step_seconds}"
  /usr/bin/python3 - "$state" "$expr" "$seconds" "$app_pid" <<'PY'
import json, os, sys, time
path, expr, seconds, pid = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
end = time.monotonic() + seconds
while time.monotonic() < end:
    try:
        with open(path) as f:
            s = json.load(f)
        if eval(expr):
            sys.exit(0)
    except (OSError, ValueError, KeyError, IndexError, TypeError):
        pass
    if pid:
        try:
            os.kill(int(pid), 0)
        except OSError:
            print("the program ended", file=sys.stderr)
            sys.exit(1)
    time.sleep(0.05)
sys.exit(1)
PY
}
# The same, or the run fails with a screenshot of the moment: `wait_for WHAT EXPR [SECONDS]`.
# SECONDS stretch with the run's time scale, as a step does.
wait_for() {
  local what="$1" seconds="$step_seconds"
  [ -z "${3:-}" ] || seconds=$(( $3 * OVISTO_TIME_SCALE ))
  state_soon "$2" "$seconds" && return 0
  snap "timeout-${what// /-}"
  fail "timed out waiting for $what"
}
# Types text into the focused field until the state says it arrived: `type_until WHAT EXPR TEXT`.
# xdotool types a letter the keymap lacks (U+02BB, Cyrillic) by mapping it to a spare key for
# the press only; a program that reads the press after the mapping is undone gets another
# letter or none, which a loaded machine makes likely. So such letters first get keys of their
# own for the server's life (x_keys), and a wrong result is still selected, deleted and typed
# again, three times at most.
type_until() {
  local what="$1" expr="$2" text="$3" try
  if [ -n "${OVISTO_X_KEYS:-}" ]; then "$OVISTO_X_KEYS" "$text" || fail "no keys for \"$text\""; fi
  for try in 1 2 3; do
    xdotool type --delay 40 "$text"
    state_soon "$expr" "$(( step_seconds < 10 ? step_seconds : 10 ))" && return 0
    press ctrl+a
    press BackSpace
  done
  snap "timeout-${what// /-}"
  fail "timed out waiting for $what"
}
# The centre of a control the program keeps the place of (its state's "places", left top
# right bottom), in `x` and `y`: `place_centre NAME`; 1 when it is not there.
place_centre() {
  read -r x y <<<"$(/usr/bin/python3 -c '
import json, sys
l, t, r, b = json.load(open(sys.argv[1]))["places"][sys.argv[2]]
print(int((l + r) / 2), int((t + b) / 2))' "$state" "$1" 2>/dev/null)" && [ -n "$x" ]
}
# One value of the state, as Python prints it: `state_field KEY`.
state_field() { /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2]))' "$state" "$1"; }

# --- input: held until a frame has seen it (the toolkit reads keys and buttons once a frame)

# Holds what was just pressed: over a probe until its next frame, which polled after the
# press; else for 0.2 s. Either stays below the toolkit's key repeat delay (0.275 s), so a
# held key never counts twice.
hold() {
  if read_frame; then wait_frames 1; else sleep 0.2; fi
}
# Holds a drag's press, and each of its moves, until a frame that began after it has drawn: two
# frames over a probe, else 0.4 s. The frame drawing when it came may have read the input before
# it: a move read in the same frame as the press starts the drag where the pointer went, and the
# last move read with the release is never dragged to.
hold_seen() {
  if read_frame; then wait_frames 2; else sleep 0.4; fi
}
# Presses keys as a user does: `press ctrl+f`; let go last one first.
press() {
  local keys i
  xdotool keydown "$1"
  hold
  IFS=+ read -ra keys <<<"$1"
  for ((i = ${#keys[@]} - 1; i >= 0; i--)); do xdotool keyup "${keys[$i]}"; done
  hold
}
# Moves the pointer there, then clicks: `click_at X Y [BUTTON]` (1, the left, unless given).
click_at() {
  xdotool mousemove "${1%.*}" "${2%.*}"
  hold
  xdotool mousedown "${3:-1}"
  hold
  xdotool mouseup "${3:-1}"
  hold
}
# Moves the pointer there, then double-clicks: `double_click_at X Y`. Each press and each
# release is held for a frame (a release and a press between two frames read as one long
# press), and the second press follows within the double-click time.
double_click_at() {
  xdotool mousemove "${1%.*}" "${2%.*}"
  hold
  xdotool mousedown 1
  hold
  xdotool mouseup 1
  hold
  xdotool mousedown 1
  hold
  xdotool mouseup 1
  hold
}
# Gives the window the keyboard.
focus_window() { xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null || true; }

# --- screenshots and the words tesseract reads on them

# A screenshot at once, for a failure report.
snap() { import -window root "$artifacts/$1.png" 2>/dev/null || true; }
# A screenshot of the screen as it is now: over a probe, once two more frames are drawn (the
# state it wrote last is on the screen).
shoot() {
  wait_frames 2
  rm -f "$work/$1".*.words "$work/$1.drawn"
  if [ -f "$drawn" ]; then
    # The probe's boxes are in the window's points; the shot's, the screen's.
    local X=0 Y=0
    [ -n "$window" ] && eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null | grep '^[XY]=')"
    { echo "# at $X $Y"; cat "$drawn"; } >"$work/$1.drawn"
  fi
  import -window root "$artifacts/$1.png"
}
# Shoots again until a judge passes, for a step (or `shoot_seconds`): `shoot_until SHOT
# JUDGE ARGS...` calls `JUDGE SHOT ARGS...`; 1 once the deadline passed. A command in
# `shoot_again` runs before each new shot.
shoot_until() {
  local shot="$1" judge="$2" end
  shift 2
  deadline_in "${shoot_seconds:-$step_seconds}"
  end=$deadline_ms
  while :; do
    shoot "$shot"
    "$judge" "$shot" "$@" && return 0
    passed "$end" && return 1
    read_frame || sleep 0.3
    ${shoot_again:-:}
  done
}
# One line per word with its box: left top width height text. Over a probe, the words its
# frame drew when the shot was taken (`ocr_crop` keeps those whose centre lies inside);
# otherwise, or with `words_from=ocr`, those tesseract reads; with `words_from=both` the drawn
# words and then those tesseract reads (a page's picture beside the controls). $2: tesseract
# languages. The shot is enlarged `ocr_scale` times first (2 unless the run sets it): small
# labels read reliably only when enlarged. Read once per shot and languages.
# With `ocr_crop` ("WxH+X+Y") only that part of the shot is read (the boxes stay in screen
# points). `ocr_prep` adds ImageMagick options after the enlarging, e.g. a threshold that
# drops the outline of a boxed value which tesseract would read as part of it. `ocr_psm` is
# tesseract's page segmentation (11, sparse text, unless set; 6 reads a block of table cells
# whose lines would otherwise split it). `ocr_chars` limits what tesseract may read to those
# characters (single capitals read as lower case or as nothing otherwise).
words() {
  local scale="${ocr_scale:-2}" langs="${2:-eng}" crop="${ocr_crop:-}" dx=0 dy=0 prep="${ocr_prep:-}"
  local psm="${ocr_psm:-11}" chars="${ocr_chars:-}" only=()
  [ -n "$chars" ] && only=(-c "tessedit_char_whitelist=$chars")
  local from="${words_from:-drawn}"
  [ -f "$work/$1.drawn" ] || from=ocr
  if [ "$from" != ocr ]; then
    drawn_words "$work/$1.drawn" "$crop"
    [ "$from" = both ] || return 0
  fi
  local read="$work/$1.${langs//+/-}.${crop//[^0-9]/-}.${prep//[^0-9a-z]/-}.$psm.${chars//[^0-9A-Za-z]/-}.words"
  if [ ! -f "$read" ]; then
    if [ -n "$crop" ]; then
      dx="${crop#*+}" dy="${dx#*+}" dx="${dx%%+*}"
      # shellcheck disable=SC2086 # ocr_prep holds several options
      convert "$artifacts/$1.png" -crop "$crop" +repage -resize "$((scale * 100))%" $prep "$work/$1-big.png"
    else
      # shellcheck disable=SC2086
      convert "$artifacts/$1.png" -resize "$((scale * 100))%" $prep "$work/$1-big.png"
    fi
    OMP_THREAD_LIMIT=1 tesseract "$work/$1-big.png" - -l "$langs" --psm "$psm" "${only[@]}" tsv 2>/dev/null |
      awk -F'\t' -v s="$scale" -v dx="$dx" -v dy="$dy" \
        'NR > 1 && $12 != "" { print $7/s + dx, $8/s + dy, $9/s, $10/s, $12 }' >"$read.tmp"
    mv "$read.tmp" "$read"
  fi
  cat "$read"
}
# The drawn words of a probe's frame (FILE), as `words` gives them (moved to the screen's
# points), with a crop "WxH+X+Y" (or none) keeping those whose centre lies inside.
drawn_words() {
  awk -v crop="$2" '
    BEGIN {
      n = split(crop, c, /[x+]/)
      if (n == 4) { cw = c[1]; ch = c[2]; cx = c[3]; cy = c[4] }
    }
    $1 == "#" && $2 == "at" { ox = $3; oy = $4; next }
    $1 != "#" && NF >= 6 {
      l = $1 + ox; t = $2 + oy
      mx = l + $3 / 2; my = t + $4 / 2
      if (n == 4 && (mx < cx || mx > cx + cw || my < cy || my > cy + ch)) next
      print l, t, $3, $4, $5
    }' "$1"
}
# The words read on a shot, on one line.
all_words() { words "$1" "${2:-eng}" | awk '{ print $5 }' | tr '\n' ' '; }
# Whether every word given begins a word read on the shot: `has_words SHOT WORDS...`.
has_words() {
  local shot="$1" all w
  shift
  all="$(all_words "$shot")"
  for w in "$@"; do case " $all " in *" $w"*) ;; *) return 1 ;; esac; done
}
# The same, letter case aside (a "W" may read as "w").
has_any_case() {
  local shot="$1" all w
  shift
  all=" $(all_words "$shot" | tr '[:upper:]' '[:lower:]') "
  for w in "$@"; do
    w="$(echo "$w" | tr '[:upper:]' '[:lower:]')"
    case "$all" in *" $w"*) ;; *) return 1 ;; esac
  done
}
lacks_words() { ! has_words "$@"; }

# The box of a word read on a shot, "left top width height text", in `box` (empty when none):
# `word_box SHOT WORD [PICK [Y]]`. A word matches when it begins with WORD (`word_match=exact`:
# when it is WORD; `word_match=any_case`: letter case aside). PICK: top (the default), bottom,
# left, right, first, last, near (the one nearest in height to Y) or below (the first below Y).
# `word_langs` names tesseract's languages (eng).
word_box() {
  box="$(words "$1" "${word_langs:-eng}" | awk -v w="$2" -v pick="${3:-top}" -v y="${4:-0}" -v m="${word_match:-prefix}" '
    function matches(t) {
      if (m == "exact") return t == w
      if (m == "any_case") return index(tolower(t), tolower(w)) == 1
      return index(t, w) == 1
    }
    matches($5) {
      d = $2 - y; if (d < 0) d = -d
      better = line == "" || (pick == "top" && $2 < best) || (pick == "bottom" && $2 > best) ||
               (pick == "left" && $1 < best) || (pick == "right" && $1 > best) || pick == "last" ||
               (pick == "near" && d < best)
      if (pick == "below" && $2 <= y) better = 0
      if (pick == "below" || pick == "first") { if (line == "" && better) line = $0; next }
      if (better) {
        line = $0
        best = pick == "near" ? d : (pick == "left" || pick == "right") ? $1 : $2
      }
    }
    END { print line }')"
  [ -n "$box" ]
}
# The centre of `box`, in `x` and `y`.
box_centre() {
  local left top width height
  read -r left top width height _ <<<"$box"
  x="$(awk -v l="$left" -v w="$width" 'BEGIN { printf "%d", l + w / 2 }')"
  y="$(awk -v t="$top" -v h="$height" 'BEGIN { printf "%d", t + h / 2 }')"
}
# Clicks the centre of a word read on a shot, or fails: `click_word SHOT WORD [PICK [Y]]`.
click_word() {
  word_box "$@" || fail "no \"$2\" on $1: $(all_words "$1" "${word_langs:-eng}")"
  box_centre
  click_at "$x" "$y"
}
# Shoots until the word reads, then clicks it: `click_word_when SHOT WORD [PICK [Y]]`.
click_word_when() {
  shoot_until "$1" word_box "${@:2}" || fail "no \"$2\" on $1: $(all_words "$1" "${word_langs:-eng}")"
  box_centre
  click_at "$x" "$y"
}
