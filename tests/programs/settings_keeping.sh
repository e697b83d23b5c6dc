#!/usr/bin/env bash
# The real program started under Xvfb over settings files with one thing wrong, each start
# from a fresh home:
#   1. one refused value (an address over plain http to another computer, a wrong type, a
#      number out of range, an unknown choice, an interval of 0): the start logs that value
#      alone as set back (or raised), and the file is exactly as the user wrote it afterwards;
#   2. a file that does not read (a TOML slip, bytes that are not UTF-8, a sparse gigabyte): it
#      is renamed to "settings.toml.invalid" (the same inode, still sparse) with one log line;
#   3. a FIFO: it stays a FIFO, with one log line that the settings live in memory for the run.
# The app writes no probe state: every wait is on its log, with a deadline.
set -euo pipefail
app="$1"
name=settings_keeping
xvfb_tools=""
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

config="$XDG_CONFIG_HOME/ovisto-desktop"
data="$XDG_DATA_HOME/ovisto-desktop"
log="$data/logs/app.log"
file="$config/settings.toml"

fresh_home() {
  rm -rf "$HOME"
  mkdir -p "$config" "$data/logs"
}
end_app() {
  kill -TERM "$app_pid"
  retry "$step_seconds" ended || fail "SIGTERM did not close the window"
  wait "$app_pid" || fail "the app exited with $?"
  app_pid=""
}
logged() { running || fail "the app died"; grep -qF -- "$1" "$log" 2>/dev/null; }
log_count() { grep -cF -- "$1" "$log" 2>/dev/null || true; }
# A user's file, every value of which differs from its default, with one line of the case's.
user_file() {
  printf 'ui_language = "ru"\n%s\n[ocr]\ndpi = 200\n\n[ai]\nmodel = "mine"\n%s\n\n[translate]\ntimeout_secs = 6\n%s\n\n[ads]\nfree_mode = "none"\n%s\n' \
    "$1" "$2" "$3" "$4"
}

# --- 1. one refused value

value_cases=(
  "ai.base_url set to its default|||base_url = \"http://ai.example.invalid:80\"||"
  "translate.base_url set to its default||||base_url = \"http://mt.example.invalid\"|"
  "account.api_base_url set to its default|||||[account]\napi_base_url = \"http://account.example.invalid\""
  "ai.base_url set to its default|||base_url = 17||"
  "translate.parallel_requests set to its default||||parallel_requests = -3|"
  "ai.provider set to its default|||provider = \"OpenAI\"||"
  "analytics.heartbeat_minutes raised to its least value|||||[analytics]\nheartbeat_minutes = 0"
)
for c in "${value_cases[@]}"; do
  IFS='|' read -r line _ top ai translate tail <<<"$c"
  fresh_home
  user_file "$top" "$ai" "$translate" "$(printf '%b' "$tail")" >"$file"
  cp "$file" "$work/original.toml"
  start_app "$app"
  wait_until "the log line: $line" logged "WARN setting $line"
  end_app
  [ "$(grep -c "WARN setting " "$log")" = 1 ] || fail "more than the one value set back: $(grep "WARN setting " "$log")"
  cmp -s "$file" "$work/original.toml" || fail "the file changed for $line: $(diff "$work/original.toml" "$file" || true)"
  [ -e "$file.invalid" ] && fail "the file was set aside for $line"
  echo "$name: $line: that value alone, the file unchanged"
done

# --- 2. a file that does not read

aside_line="WARN unreadable settings.toml kept as settings.toml.invalid in $config"
for c in slip utf8 gigabyte; do
  fresh_home
  case "$c" in
    slip) user_file 'oops = = "' "" "" "" >"$file" ;;
    utf8) user_file "" "$(printf 'local_model = "\xff\xfe"')" "" "" >"$file" ;;
    gigabyte) user_file "" "" "" "" >"$file"; truncate -s 1G "$file" ;;
  esac
  cp --sparse=always "$file" "$work/original.toml"
  inode=$(stat -c %i "$file")
  start_app "$app"
  wait_until "the file set aside ($c)" logged "$aside_line"
  end_app
  [ "$(log_count "$aside_line")" = 1 ] || fail "the set-aside logged $(log_count "$aside_line") times ($c)"
  [ "$(stat -c %i "$file.invalid")" = "$inode" ] || fail "the file was not renamed aside ($c)"
  cmp -s "$file.invalid" "$work/original.toml" || fail "the file set aside is not the user's ($c)"
  (( $(stat -c %b "$file.invalid") * $(stat -c %B "$file.invalid") < 1024 * 1024 )) || fail "the sparse file was filled"
  echo "$name: $c: renamed aside"
done

# --- 3. a FIFO

fresh_home
mkfifo "$file"
inode=$(stat -c %i "$file")
start_app "$app"
fifo_line="WARN not a regular file, kept in memory for this run: settings.toml in $config"
wait_until "the FIFO logged" logged "$fifo_line"
end_app
[ -p "$file" ] && [ "$(stat -c %i "$file")" = "$inode" ] || fail "the FIFO was touched"
[ -e "$file.invalid" ] && fail "the FIFO was set aside"
echo "$name: FIFO: left where it is"
echo "$name: ok"
