#!/usr/bin/env bash
# A first start with an empty home and no XDG variables leaves the session's INFO line in
# ~/.local/share/ovisto-desktop/logs/app.log. The app runs under a virtual display and is
# stopped after a few seconds: the line is written before the window opens.
set -euo pipefail
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
env -i HOME="$home" PATH=/usr/bin:/bin timeout -s TERM 8 xvfb-run -a "$app" >/dev/null 2>&1 || true
log="$home/.local/share/ovisto-desktop/logs/app.log"
grep -Eq '^[0-9]+ INFO session started v0\.2\.14$' "$log"
