#!/usr/bin/env bash
# The app starts under Xvfb, draws the rail, the header and the home page at
# 1240×820, in Uzbek by default and in Russian on a first run with a Russian locale;
# tesseract reads the texts back from the screenshots. A first run whose screenshot lacks a
# text (a loaded machine may not have drawn it yet) is taken again, waiting longer each time.
set -euo pipefail
app="$1"
shot="$2"
for tool in tesseract identify convert; do
  command -v "$tool" >/dev/null || { echo "smoke: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Whether the screenshot of a first run in LANG reads every word given.
reads() {  # language, tesseract languages, expected words…
  local lang="$1" ocr="$2" wait="$3" size
  shift 3
  LANG="$lang" LC_ALL="" LC_MESSAGES="" "$shot" --binary "$app" --wait "$wait" --out "$work/$lang.png" >/dev/null
  size="$(identify -format '%wx%h' "$work/$lang.png")"
  [ "$size" = "1240x820" ] || { echo "smoke: screenshot is $size, not 1240x820" >&2; exit 1; }
  # The rail and the header, enlarged: small labels read reliably, and quickly.
  convert "$work/$lang.png" -crop 400x820+0+0 +repage -resize 200% "$work/$lang-ocr.png"
  OMP_THREAD_LIMIT=1 tesseract "$work/$lang-ocr.png" "$work/$lang" -l "$ocr" --psm 11 >/dev/null 2>&1
  for word in "$@"; do
    grep -q -- "$word" "$work/$lang.txt" || { missing="$word"; return 1; }
  done
}
check() {
  local wait
  for wait in 1 4 10; do
    reads "$1" "$2" "$wait" "${@:3}" && return 0
  done
  echo "smoke: \"$missing\" not found on the $1 screen; tesseract read:" >&2
  cat "$work/$1.txt" >&2
  exit 1
}

check en_US.UTF-8 eng "Bosh sahifa" "Tarjima" "Sozlamalar"
check ru_RU.UTF-8 rus+eng "Главная" "Документы" "Распознавание" "Настройки"
echo "smoke: ok"
