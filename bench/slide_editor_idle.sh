#!/usr/bin/env bash
# The processor time of the slide editor left open with nobody touching it, under Xvfb over
# its probe: the deck given, its first slide shown. The probe's own 100 ms tick is stopped
# (its "idle" request) and the program's utime+stime is read from /proc over the window.
#   slide_editor_idle.sh RESOURCES SLIDE_EDITOR_PROBE DECK
# OVISTO_IDLE_SECONDS (30) is the window, OVISTO_IDLE_RUNS (3) the fresh starts,
# OVISTO_IDLE_CPUS (2,3) the cores everything runs on. Target: below 1 % of a core.
set -euo pipefail
if [ -z "${OVISTO_IDLE_PINNED:-}" ]; then
  OVISTO_IDLE_PINNED=1 exec taskset -c "${OVISTO_IDLE_CPUS:-2,3}" "$0" "$@"
fi
[ $# -eq 3 ] || { echo "usage: $0 RESOURCES SLIDE_EDITOR_PROBE DECK" >&2; exit 2; }
resources="$1" probe="$2" deck="$3"
name=slide_editor_idle
xvfb_tools=""
export OVISTO_SECRET_STORE=memory
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/../tests/programs/xvfb.sh"
seconds="${OVISTO_IDLE_SECONDS:-30}"
runs="${OVISTO_IDLE_RUNS:-3}"
hz="$(getconf CLK_TCK)"

read_ticks() {
  local stat fields
  read -r stat <"/proc/$app_pid/stat" || fail "the program ended"
  read -ra fields <<<"${stat##*) }"
  ticks=$((fields[11] + fields[12]))
}
measure() {
  xdotool mousemove 2 2
  printf '' >"$probe_work/idle"
  wait_for "the probe's idle mode" "s['idle'] is True"
  sleep 1
  local t0 ms0 f0
  read_frame
  f0=$frame
  read_ticks
  t0=$ticks
  clock_ms
  ms0=$now_ms
  sleep "$seconds"
  read_ticks
  clock_ms
  read_frame
  echo "frames/s $(awk -v f=$((frame - f0)) -v ms=$((now_ms - ms0)) 'BEGIN { printf "%.2f", f / (ms / 1000) }')" >&2
  awk -v d=$((ticks - t0)) -v hz="$hz" -v ms=$((now_ms - ms0)) 'BEGIN { printf "%.2f", 100 * d / hz / (ms / 1000) }'
}
cp "$deck" "$work/deck.pptx"
for scene in shown; do
  results=()
  for ((run = 1; run <= runs; run++)); do
    start_app "$probe" "$resources" "$probe_work" "$work/deck.pptx"
    wait_for "the deck" "s['loaded'] and s['canvas'][2] > s['canvas'][0] + 100"
    results+=("$(measure)")
    stop_app
  done
  printf '%s: %s: %s %% of a core over %s s (runs: %s)\n' "$name" "$scene" \
    "$(printf '%s\n' "${results[@]}" | sort -n | awk '{ a[NR] = $1 } END { print "min " a[1] ", median " a[int((NR + 1) / 2)] }')" \
    "$seconds" "${results[*]}"
done
