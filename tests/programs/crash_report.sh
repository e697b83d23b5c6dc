#!/usr/bin/env bash
# Under Xvfb: the app gets SIGSEGV from outside while it shows its home screen; the next
# start sends exactly one ReportCrash to a loopback stand-in of the service, with the
# report scrubbed (no e-mail, no token, no home folder), and keeps no report file.
set -euo pipefail
app="$1"
name=crash_report
xvfb_tools=""
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

requests="$work/requests.jsonl"
: >"$requests"
/usr/bin/python3 "$(dirname "$0")/crash_service.py" "$requests" "$work/port" &
helper_pids="$!"
retry 30 test -s "$work/port" || fail "the stand-in service did not start"
port="$(cat "$work/port")"

data="$XDG_DATA_HOME/ovisto-desktop"
mkdir -p "$XDG_CONFIG_HOME/ovisto-desktop"
cat >"$XDG_CONFIG_HOME/ovisto-desktop/settings.toml" <<TOML
ui_language = "en"

[account]
api_base_url = "http://127.0.0.1:$port"

[updates]
manifest_url = "http://127.0.0.1:$port/latest.json"

[offline]
models_url = "http://127.0.0.1:$port/models"
TOML
fail_context() {
  echo "requests: $(cat "$requests")"
  ls -la "$data/crashes" 2>/dev/null || true
  tail -n 20 "$data/logs/app.log" 2>/dev/null || true
}
count_of() { grep -c "\"path\": \"/ovisto.desktop.v1.DesktopService/$1\"" "$requests" || true; }
log_has() { grep -qF "$1" "$data/logs/app.log" 2>/dev/null; }
signal_record() { compgen -G "$data/crashes/*.signal" >/dev/null; }

# The first session: once it shows the home screen, the signal comes from outside.
start_app "$app"
wait_until "the home screen in the log" log_has "INFO screen home"
wait_until "the signal record prepared" signal_record
kill -SEGV "$app_pid"
retry "$step_seconds" ended || fail "SIGSEGV did not end the app"
rc=0
wait "$app_pid" || rc=$?
app_pid=""
[ "$rc" -ne 0 ] || fail "the app ended well after SIGSEGV"
[ "$(count_of ReportCrash)" = 0 ] || fail "a report went out before the restart"
[ ! -e "$data/session.lock" ] || fail "the crash left the session marker: it would count twice"

# What the report must not carry, in the log the next start reads the tail of.
printf '%s\n' "0 WARN upload failed for alice@example.com: Authorization: Bearer abc.def-123 in $HOME/Documents/plan.docx" \
  >>"$data/logs/app.log"

start_app "$app"
sent_once() { [ "$(count_of ReportCrash)" -ge 1 ] && log_has "INFO crash reports sent: 1"; }
wait_until "the report sent" sent_once
kill -TERM "$app_pid"
retry "$step_seconds" ended || fail "SIGTERM did not close the window"
wait "$app_pid" || fail "the app exited with $?"
app_pid=""

/usr/bin/python3 - "$requests" "$HOME" <<'PY' || fail "the report at the service is not as it should be"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
reports = [l for l in lines if l["path"] == "/ovisto.desktop.v1.DesktopService/ReportCrash"]
assert len(reports) == 1, f"{len(reports)} ReportCrash requests"
r = json.loads(reports[0]["body"])
assert r["kind"] == "panic", r["kind"]
assert r["message"] == "fatal signal 11 (SIGSEGV)", r["message"]
assert r["screen"] == "home", r["screen"]
assert r["backtrace"], "no backtrace"
tail = r["logTail"]
assert "upload failed for [email]" in tail, tail[-400:]
assert "Authorization: [redacted]" in tail, tail[-400:]
for secret in ("alice@", "abc.def", sys.argv[2]):
    assert secret not in reports[0]["body"], secret
PY
left="$(find "$data/crashes" -name '*.json' | wc -l)"
[ "$left" = 0 ] || fail "$left report files left after the upload"
echo "crash_report: ok"
