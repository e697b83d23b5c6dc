#!/usr/bin/env bash
# The tests' font set: a fontconfig configuration that lists exactly the files of the font packages
# scripts/fonts.list names (linked into OUT/files), with its own cache, and the system's matching
# rules but for the user's and the machine's own font folders. Every test runs with FONTCONFIG_FILE
# set to OUT/fonts.conf, so LibreOffice and our export see the same faces whatever else is
# installed.
#   tests/scripts/test_fonts.sh OUT            make the set (the build does)
#   tests/scripts/test_fonts.sh --check OUT    fail, naming the packages, when one is missing
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi
out="$1"
list="$(cd "$(dirname "$0")/../.." && pwd)/scripts/fonts.list"
packages=()
while read -r p; do
  case "$p" in ''|'#'*) continue ;; esac
  packages+=("$p")
done <"$list"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ "$check" = 1 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "test fonts: not installed: ${missing[*]} (scripts/deps.sh installs them)" >&2
    exit 1
  fi
  # Every face the set lists must be one fontconfig finds through it.
  FONTCONFIG_FILE="$out/fonts.conf" fc-list --format '%{file}\n' >"$out/check.txt"
  want=$(find "$out/files" -type l | wc -l)
  got=$(grep -c "^$out/files/" "$out/check.txt" || true)
  [ "$want" -gt 0 ] && [ "$got" -ge "$want" ] || { echo "test fonts: fontconfig lists $got of $want faces" >&2; exit 1; }
  if grep -v "^$out/files/" "$out/check.txt" | grep -q .; then
    echo "test fonts: faces from outside the set:" >&2
    grep -v "^$out/files/" "$out/check.txt" | head >&2
    exit 1
  fi
  exit 0
fi
[ ${#missing[@]} -eq 0 ] || echo "test fonts: not installed: ${missing[*]} (scripts/deps.sh installs them)" >&2
rm -rf "$out/files" "$out/fonts.conf.part"
mkdir -p "$out/files" "$out/cache"
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || continue
  mkdir -p "$out/files/$p"
  dpkg -L "$p" | grep -E '\.(ttf|ttc|otf|otc)$' | while read -r f; do
    [ -f "$f" ] && ln -sf "$f" "$out/files/$p/$(basename "$f")"
  done
done
{
  echo '<?xml version="1.0"?>'
  echo '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">'
  echo '<fontconfig>'
  echo "  <dir>$out/files</dir>"
  echo "  <cachedir>$out/cache</cachedir>"
  # The system's rules (aliases, metric twins, generic families), not its folders: the user's and
  # the machine's own folders come in through these two, and a package's folders through a rule
  # file of its own that names them.
  for f in /etc/fonts/conf.d/*.conf; do
    case "$(basename "$f")" in 50-user.conf|51-local.conf) continue ;; esac
    grep -q '<dir[ >]' "$f" && continue
    echo "  <include ignore_missing=\"yes\">$f</include>"
  done
  echo '</fontconfig>'
} >"$out/fonts.conf.part"
mv "$out/fonts.conf.part" "$out/fonts.conf"
FONTCONFIG_FILE="$out/fonts.conf" fc-cache "$out/files" >/dev/null 2>&1 || true
