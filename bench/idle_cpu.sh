#!/usr/bin/env bash
# The processor time a screen costs while it is open and nobody touches it, under Xvfb over
# the probes of the whole-program runs and their loopback services: the profile screen signed
# in (avatar and usage card), the AI screen's template cards and its finished result, the
# papers screen's kinds and history, the ads side panel with the feed on, and the papers
# screen while a generation runs. Each screen is brought up as its run does, then the probe's
# own 100 ms tick is stopped (its "idle" request) and the program's utime+stime is read from
# /proc over the window; the frames drawn in it come from the state file's counter.
#   idle_cpu.sh RESOURCES ACCOUNT_PROBE AI_PROBE PAPERS_PROBE ADS_PROBE
# OVISTO_IDLE_SECONDS (30) is the window, OVISTO_IDLE_RUNS (3) the fresh starts per screen,
# OVISTO_IDLE_CPUS (2,3) the cores everything runs on, OVISTO_IDLE_SCREENS a subset
# ("profile ai ai-result papers ads papers-running").
set -euo pipefail
if [ -z "${OVISTO_IDLE_PINNED:-}" ]; then
  OVISTO_IDLE_PINNED=1 exec taskset -c "${OVISTO_IDLE_CPUS:-2,3}" "$0" "$@"
fi
[ $# -eq 5 ] || { echo "usage: $0 RESOURCES ACCOUNT_PROBE AI_PROBE PAPERS_PROBE ADS_PROBE" >&2; exit 2; }
resources="$1" account_probe="$2" ai_probe="$3" papers_probe="$4" ads_probe="$5"
name=idle_cpu
xvfb_tools=""
export OVISTO_SECRET_STORE=memory
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/../tests/programs/xvfb.sh"

seconds="${OVISTO_IDLE_SECONDS:-30}"
runs="${OVISTO_IDLE_RUNS:-3}"
screens="${OVISTO_IDLE_SCREENS:-profile ai ai-result papers ads papers-running}"
hz="$(getconf CLK_TCK)"
logo="$resources/icons/logo-64.png"

# Nothing may be opened outside the run.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

request() { printf '' >"$probe_work/$1"; }
# The program's utime+stime in clock ticks, in `ticks`.
read_ticks() {
  local stat fields
  read -r stat <"/proc/$app_pid/stat" || fail "the program ended"
  read -ra fields <<<"${stat##*) }"
  ticks=$((fields[11] + fields[12]))
}

# --- bringing each screen up, as its run does
up_profile() {
  start_app "$account_probe" "$resources" "$probe_work" en 60 "$logo"
  wait_for "the profile screen" "s['route'] == 'profile' and s.get('loaded') is True"
  request open-login
  wait_for "the login dialog" "s['open'] is True and s['typing'] is True"
  xdotool type --delay 40 "ada@example.org"
  press Tab
  xdotool type --delay 40 " pa ss "
  press Return
  wait_for "the signed-in profile" "s.get('signed_in') is True and s['open'] is False and s.get('profile') is True and s.get('avatar') is True and not s.get('syncing')"
}
up_ai() {
  start_app "$ai_probe" "$resources" "$probe_work" en
  wait_for "the templates" "s['templates'] == 10"
}
up_ai-result() {
  up_ai
  request select
  wait_for "the details" "s['step'] == 1"
  request generate
  wait_for "the result" "s['result_filled'] and s['result_text'] == s['letter']"
}
up_papers() {
  start_app "$papers_probe" "$resources" "$probe_work" en
  wait_for "the papers screen" "s['route'] == 'papers' and s['card'] == 'signed-out'"
  request sign-in
  wait_for "the kinds and the history" "s['card'] == 'kinds' and s['usage'] and s['history'] == 2"
}
up_papers-running() {
  up_papers
  request referat
  wait_for "the referat form" "s['card'] == 'form'"
  request topic
  request generate
  wait_for "the progress" "s['card'] == 'progress' and s['status'] == 'processing'"
}
up_ads() {
  start_app "$ads_probe" "$resources" "$probe_work" en
  wait_for "the creative and the notice" "s['ad'] == '0123456789abcdef' and s['critical'] == 1 and s['held'] == 2"
  request close_critical
  wait_for "the notice closed" "s['critical'] == 0"
}

# One window over the screen brought up: "PERCENT FRAMES_PER_SECOND" in `result`.
measure() {
  # The pointer rests away from every control; the probe stops its tick.
  xdotool mousemove 2 2
  request idle
  wait_for "the probe's idle mode" "s['idle'] is True"
  # The frames the last input and the settling after it still draw are not counted.
  sleep 1
  local f0 t0 ms0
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
  result="$(awk -v d=$((ticks - t0)) -v hz="$hz" -v ms=$((now_ms - ms0)) -v f=$((frame - f0)) \
    'BEGIN { printf "%.2f %.2f", 100 * d / hz / (ms / 1000), f / (ms / 1000) }')"
}

load="$(cut -d' ' -f1-3 /proc/loadavg)"
table="$work/table"
: >"$table"
for screen in $screens; do
  declare -F "up_$screen" >/dev/null || fail "no screen $screen"
  percents=() rates=()
  for ((run = 1; run <= runs; run++)); do
    # Every start is a first one: no settings, ledger or seen notice kept from the last.
    rm -rf "$HOME" && mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
    "up_$screen"
    measure
    read -r p r <<<"$result"
    percents+=("$p") rates+=("$r")
    echo "$name: $screen run $run: $p % of a core, $r frames/s" >&2
    stop_app
  done
  printf '%s %s | %s\n' "$screen" "${percents[*]}" "${rates[*]}" >>"$table"
done

echo
echo "Idle processor time, % of one core over ${seconds} s per run (cores $(taskset -pc $$ | sed 's/.*: //'), load $load at the start)"
printf '%-16s %-22s %7s %7s %10s\n' screen runs min median frames/s
awk -F' [|] ' '{
  n = split($1, a, " "); name = a[1]; m = n - 1
  for (i = 2; i <= n; i++) v[i - 1] = a[i] + 0
  for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
  med = m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  k = split($2, r, " ")
  for (i = 1; i <= k; i++) w[i] = r[i] + 0
  for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (w[j] < w[i]) { t = w[i]; w[i] = w[j]; w[j] = t }
  rmed = k % 2 ? w[(k + 1) / 2] : (w[k / 2] + w[k / 2 + 1]) / 2
  runs = ""; for (i = 2; i <= n; i++) runs = runs (i > 2 ? " " : "") a[i]
  printf "%-16s %-22s %7.2f %7.2f %10.2f\n", name, runs, v[1], med, rmed
}' "$table"
