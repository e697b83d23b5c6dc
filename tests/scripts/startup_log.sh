#!/usr/bin/env bash
# A first start with an empty home and no XDG variables leaves the session's INFO line in
# ~/.local/share/ovisto-desktop/logs/app.log.
set -euo pipefail
app="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
env -i HOME="$home" PATH=/usr/bin:/bin OVISTO_STARTUP_ONLY=1 timeout 60 "$app"
log="$home/.local/share/ovisto-desktop/logs/app.log"
grep -Eq '^[0-9]+ INFO session started v0\.2\.14$' "$log"
