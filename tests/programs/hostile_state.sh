#!/usr/bin/env bash
# The app starts under Xvfb over hostile state files, each start from a fresh home:
#   1. a "ui_state.toml" whose one dotted key has 50,000 parts (about 200 KB, which would make
#      the TOML parser recurse until the stack runs out): the window opens with the default
#      state and the file is kept aside as "ui_state.toml.invalid";
#   2. a clean start, the measure of the others;
#   3. FIFOs in place of "device_id", "ui_state.toml", "settings.toml", "updates.toml" and the
#      offline model manifest, then of "logs/app.log" (a reader would wait in open() for a writer that never comes): the
#      window opens in time and keeps answering, and every FIFO stays exactly where it is (never
#      renamed, replaced or written), with one log line each that its state is kept in memory;
#   3b. each state file a link to a device node, a FIFO, a socket and a directory made in the
#      run's own folder: the window opens in time, and each target's type, inode and mode are
#      the same after the start and its end, with nothing set aside beside it;
#   4. sparse 1 GiB "ui_state.toml" and "updates.toml", a recognition catalogue cache that does
#      not parse, and a file where the recovery folder should be (a folder root cannot be kept
#      out of): the window opens in time, each refusal is one log line, the memory and the disk
#      the start takes stay within a few MB of the clean start's, and the big files are renamed
#      aside, never copied.
# The app writes no probe state: every wait is on the files it writes, with a deadline.
set -euo pipefail
app="$1"
name=hostile_state
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

config="$XDG_CONFIG_HOME/ovisto-desktop"
data="$XDG_DATA_HOME/ovisto-desktop"
log="$data/logs/app.log"
# The bound of a hostile start: 2 s, scaled on a slow machine; a clean start that itself took
# longer (a loaded machine) lends its time, since what is measured is what the files add.
window_bound_ms=$(( 2000 * ${OVISTO_TIME_SCALE:-1} ))
# What a start may take beyond the clean one: a refused file read whole, or copied aside, costs
# a gigabyte.
memory_slack_kb=$(( 8 * 1024 ))
# A sanitized build's quarantine holds freed blocks for a while: its peaks differ by more.
[ "${OVISTO_SANITIZED:-0}" != 1 ] || memory_slack_kb=$(( 4 * memory_slack_kb + 256 * 1024 ))
disk_slack_kb=$(( 4 * 1024 ))

fresh_home() {
  rm -rf "$HOME"
  mkdir -p "$config" "$data/logs"
}
# Starts the app and times its window, in `window_ms`.
start_timed() {
  local from
  clock_ms
  from=$now_ms
  start_app "$app"
  clock_ms
  window_ms=$(( now_ms - from ))
}
# Ends the app as the desktop would; a main thread stuck anywhere would not close the window.
end_app() {
  kill -TERM "$app_pid"
  retry "$step_seconds" ended || fail "SIGTERM did not close the window"
  wait "$app_pid" || fail "the app exited with $?"
  app_pid=""
}
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$app_pid/status"; }
# What the home takes on disk, less the glyph atlas: the app bakes that at idle priority once a
# start has drawn its first frames and keeps it in its cache, which one start reaches before it
# ends and the next may not (a loaded machine gives an idle job no time). It is the same for
# every start and holds nothing of the run's files (nor does its temporary, should a start end
# while it is being written).
disk_kb() { du -sk --exclude=font_atlas.bin --exclude='.font_atlas.bin.*' "$HOME" | cut -f1; }
is_fifo() { [ -p "$1" ]; }
is_file() { [ -f "$1" ] && [ ! -L "$1" ]; }
logged() { running || fail "the app died"; grep -qF -- "$1" "$log" 2>/dev/null; }
# How many lines of the log hold the text.
log_count() { grep -cF -- "$1" "$log" 2>/dev/null || true; }
# A started session that has drawn its first screen and begun its update check (which writes
# the ledger): the point at which the starts are compared.
settled() { logged "INFO screen " && is_file "$data/updates.toml"; }
blocks_kb() { echo $(( $(stat -c %b "$1") * $(stat -c %B "$1") / 1024 )); }

# --- 1. a dotted key deep enough to overflow the parser's stack

fresh_home
ui_file="$config/ui_state.toml"
{ printf 'a'; for _ in $(seq 1 5000); do printf '.a.a.a.a.a.a.a.a.a.a'; done; printf ' = 1\n'; } >"$ui_file"
cp "$ui_file" "$work/original.toml"
[ "$(stat -c %s "$ui_file")" -ge 100000 ] || fail "the hostile file was not written"
start_app "$app"
# The window may come up before the shell's state is read.
kept_aside() { running || fail "the app died"; cmp -s "$ui_file.invalid" "$work/original.toml"; }
wait_until "the hostile file kept aside as ui_state.toml.invalid" kept_aside
end_app

# --- 2. a clean start

fresh_home
disk_before=$(disk_kb)
start_timed
clean_window_ms=$window_ms
wait_until "the clean start to settle" settled
clean_peak_kb=$(peak_kb)
end_app
clean_disk_kb=$(( $(disk_kb) - disk_before ))
echo "$name: clean start: window in $clean_window_ms ms, peak $clean_peak_kb kB, $clean_disk_kb kB written"
(( clean_window_ms > window_bound_ms )) && window_bound_ms=$(( clean_window_ms + 2000 ))

# --- 3. FIFOs where state files should be

fresh_home
mkdir -p "$data/offline"
for f in "$data/device_id" "$config/ui_state.toml" "$config/settings.toml" "$data/updates.toml" \
  "$data/offline/manifest.json"; do
  mkfifo "$f"
done
start_timed
(( window_ms <= window_bound_ms )) || fail "with FIFOs the window took $window_ms ms (bound $window_bound_ms)"
fifo_lines=(
  "WARN not a regular file, kept in memory for this run: settings.toml in $config"
  "WARN not a regular file, kept in memory for this run: ui_state.toml in $config"
  "WARN not a regular file, kept in memory for this run: device_id in $data"
  "WARN not a regular file, kept in memory for this run: updates.toml in $data"
)
fifos_logged() {
  for l in "${fifo_lines[@]}"; do logged "$l" || return 1; done
}
wait_until "each FIFO logged as kept in memory" fifos_logged
for f in "$data/device_id" "$config/ui_state.toml" "$config/settings.toml" "$data/updates.toml" \
  "$data/offline/manifest.json"; do
  is_fifo "$f" || fail "the FIFO $f was touched"
done
for l in "${fifo_lines[@]}"; do
  [ "$(log_count "$l")" = 1 ] || fail "logged $(log_count "$l") times, not once: $l"
done
ls "$config" "$data" | grep -qF .invalid && fail "a FIFO was set aside"
echo "$name: FIFOs: window in $window_ms ms"
end_app

# A FIFO where the log should be takes no line, and the start goes on without it.
fresh_home
mkfifo "$log"
start_timed
(( window_ms <= window_bound_ms )) || fail "with a log FIFO the window took $window_ms ms (bound $window_bound_ms)"
wait_until "the update check to begin" is_file "$data/updates.toml"
is_fifo "$log" || fail "the log FIFO was touched"
echo "$name: log FIFO: window in $window_ms ms"
end_app

# --- 3b. state files that are links to things that are not regular files

state_files=("$config/settings.toml" "$config/ui_state.toml" "$data/updates.toml" "$data/device_id"
  "$data/translate_history.toml" "$data/recovery/0123456789abcdef.toml" "$log")
targets="$work/targets"
mkdir -p "$targets"
make_target() {
  case "$1" in
    device) mknod "$2" c 1 3 2>/dev/null ;;
    fifo) mkfifo "$2" ;;
    socket) python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$2" ;;
    directory) mkdir "$2" ;;
  esac
}
seen() { stat -c '%F %i %a %t:%T' "$1"; }
atlas_baked() { running || fail "the app died"; [ -s "$XDG_CACHE_HOME/ovisto-desktop/font_atlas.bin" ]; }
for kind in device fifo socket directory; do
  fresh_home
  mkdir -p "$data/recovery"
  rm -rf "$targets" && mkdir -p "$targets"
  made=1
  declare -A before=()
  for f in "${state_files[@]}"; do
    t="$targets/$(basename "$f")"
    if ! make_target "$kind" "$t"; then made=0; break; fi
    before[$t]=$(seen "$t")
    ln -s "$t" "$f"
  done
  if [ "$made" = 0 ]; then
    [ "$kind" = device ] || fail "could not make a $kind"
    echo "$name: a device node could not be made here (mknod needs root): that case is skipped"
    continue
  fi
  start_timed
  (( window_ms <= window_bound_ms )) || fail "with links to a $kind the window took $window_ms ms (bound $window_bound_ms)"
  # The glyph atlas is baked once the first frames are drawn, after the start has read and
  # written what it reads and writes at start.
  wait_until "the first frames with links to a $kind" atlas_baked
  end_app
  for t in "${!before[@]}"; do
    [ "$(seen "$t")" = "${before[$t]}" ] || fail "the $kind $t changed: ${before[$t]} -> $(seen "$t")"
  done
  for f in "${state_files[@]}"; do
    [ -L "$f" ] || fail "the link $f was replaced"
  done
  if ls -A "$targets" "$config" "$data" | grep -qF .invalid; then fail "something was set aside with links to a $kind"; fi
  if [ "$kind" = directory ]; then
    for t in "${!before[@]}"; do [ -z "$(ls -A "$t")" ] || fail "the directory $t was written into"; done
  fi
  echo "$name: links to a $kind: window in $window_ms ms, every target as it was"
  unset before
done

# --- 4. sparse gigabytes, a broken catalogue cache, a file where the recovery folder should be

fresh_home
for f in "$config/ui_state.toml" "$data/updates.toml"; do
  printf 'x = 1\n' >"$f"
  truncate -s 1G "$f"
done
mkdir -p "$data/tessdata"
printf '[models]\ncatalog_url = "https://catalog.invalid/catalog.toml"\n' >"$config/settings.toml"
# Arrays nested past what the parser takes.
{ printf 'a = '; printf '[%.0s' $(seq 1 3000); printf ']%.0s' $(seq 1 3000); printf '\n'; } >"$data/tessdata/catalog.toml"
cp "$data/tessdata/catalog.toml" "$work/catalog.toml"
printf 'not a folder\n' >"$data/recovery"
ui_inode=$(stat -c %i "$config/ui_state.toml")
updates_inode=$(stat -c %i "$data/updates.toml")
disk_before=$(disk_kb)
start_timed
(( window_ms <= window_bound_ms )) || fail "with gigabyte files the window took $window_ms ms (bound $window_bound_ms)"
lines=(
  "WARN unreadable ui_state.toml kept as ui_state.toml.invalid in $config"
  "WARN unreadable updates.toml kept as updates.toml.invalid in $data"
  "WARN unreadable catalog.toml kept as catalog.toml.invalid in $data/tessdata"
  "WARN unreadable folder: io error at $data/recovery: "
)
all_logged() { for l in "${lines[@]}"; do logged "$l" || return 1; done; settled; }
wait_until "every refusal logged" all_logged
peak=$(peak_kb)
end_app
disk=$(( $(disk_kb) - disk_before ))
echo "$name: hostile start: window in $window_ms ms, peak $peak kB, $disk kB written"
for l in "${lines[@]}"; do
  [ "$(log_count "$l")" = 1 ] || fail "logged $(log_count "$l") times, not once: $l"
done
[ "$(stat -c %i "$config/ui_state.toml.invalid")" = "$ui_inode" ] || fail "ui_state.toml was copied aside, not renamed"
[ "$(stat -c %i "$data/updates.toml.invalid")" = "$updates_inode" ] || fail "updates.toml was copied aside, not renamed"
for f in "$config/ui_state.toml.invalid" "$data/updates.toml.invalid"; do
  (( $(blocks_kb "$f") < 1024 )) || fail "$f takes $(blocks_kb "$f") kB: the sparse file was filled"
done
cmp -s "$data/tessdata/catalog.toml.invalid" "$work/catalog.toml" || fail "the catalogue cache was not kept aside whole"
if ! is_file "$data/recovery" || [ "$(cat "$data/recovery")" != "not a folder" ]; then
  fail "the file in the recovery folder's place was touched"
fi
(( peak <= clean_peak_kb + memory_slack_kb )) || fail "peak memory $peak kB against $clean_peak_kb kB of a clean start"
(( disk <= clean_disk_kb + disk_slack_kb )) || fail "$disk kB written against $clean_disk_kb kB of a clean start"
echo "hostile_state: ok"
