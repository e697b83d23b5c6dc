#!/usr/bin/env bash
# Runs after every other test: the system's null and zero devices are still the character
# devices they were. A test that links, renames or writes one of them (instead of a node or FIFO
# of its own in its scratch folder) breaks the machine it runs on, and fails here.
set -euo pipefail
status=0
for device in /dev/null:1:3 /dev/zero:1:5; do
  IFS=: read -r node major minor <<<"$device"
  if [ ! -c "$node" ] || [ -L "$node" ]; then
    echo "system nodes: $node is no longer a character device: $(stat -c '%F, mode %a' "$node" 2>&1)" >&2
    status=1
  elif [ "$(stat -c '%t:%T' "$node")" != "$(printf '%x:%x' "$major" "$minor")" ]; then
    echo "system nodes: $node is the device $(stat -c '%t:%T' "$node"), not $major:$minor" >&2
    status=1
  fi
done
exit $status
