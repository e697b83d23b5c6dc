#!/usr/bin/env bash
# Includes run one way only: app -> core -> mt_sys -> mt-engine, and everything -> platform;
# inside app/, from the shell down to our layer over the toolkit.
# The core never sees the app or the GUI toolkit, the engine neither the core nor its binding,
# platform/ no shell, and core headers stay free of the heavy C libraries they hide.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
cd "$root"
fail=0
check() {  # check <what> <pattern> <folder>...
  local what="$1" pattern="$2"; shift 2
  local hits
  hits="$(grep -rnE --include='*.hpp' --include='*.cpp' --include='*.h' --include='*.c' "$pattern" "$@" || true)"
  if [ -n "$hits" ]; then
    echo "include against the direction: $what" >&2
    echo "$hits" >&2
    fail=1
  fi
}
check "core includes the app or the GUI" '#include *[<"](app/|imgui|GLFW/|GL/)' core
check "mt_sys includes the core or the app" '#include *[<"](core/|app/|imgui|GLFW/)' mt_sys
check "the engine includes the core, its binding or the app" '#include *[<"](core/|mt_sys/|app/|imgui|GLFW/)' mt-engine
check "platform includes the core or the app" '#include *[<"](core/|app/|imgui|GLFW/)' platform
check "a core header includes a heavy C library" '#include *<(curl/|expat|tesseract/|leptonica/|zip\.h|archive\.h|hunspell|mupdf/|qpdf/)' $(find core -name '*.hpp')
check "the PDF layer includes the conversion layer" '#include *[<"]core/convert/' core/pdf
check "the HTTP clients include the crash reports" '#include *[<"]core/crash/' core/net
# The app's folders in layers, bottom to top: a folder includes its own layer and the ones
# below it, never one above (the editors may show the viewer's panels, not the other way).
app_layers=(ui state centres context widgets viewer editor screens shell)
for ((i = 0; i < ${#app_layers[@]} - 1; i++)); do
  above="$(IFS='|'; echo "${app_layers[*]:i+1}")"
  check "app/${app_layers[i]} includes a higher layer of the app" "#include *[<\"]app/($above)/" "app/${app_layers[i]}"
done
unlayered="$(find app -mindepth 1 -maxdepth 1 -type d | sed 's|^app/||' | grep -vxE "$(IFS='|'; echo "${app_layers[*]}")" || true)"
if [ -n "$unlayered" ]; then
  echo "folders of app/ outside the layers:" >&2
  echo "$unlayered" >&2
  fail=1
fi
# The top of core/document holds the model, its editing, metrics and pages (with the clamps
# every reader applies to the page it reads), the pictures every format shares (image_info,
# metafile) and the entry points of the formats; a format's files live in its own folder, the
# package layer in package/.
allowed='chars|edit|edit_find|edit_history|edit_stats|edit_style|formats|image_info|io|metafile|metrics|model|model_dump|page|page_read|run_text|shared_bytes|symbol|table|text_encoding'
misplaced="$(find core/document -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.hpp' \) | sed 's|.*/||; s|\.[ch]pp$||' | grep -vxE "$allowed" || true)"
if [ -n "$misplaced" ]; then
  echo "files at the top of core/document that belong to a format or the package folder:" >&2
  echo "$misplaced" >&2
  fail=1
fi
# No subsystem file sits at the top of core/ or app/.
stray="$(find core app -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.hpp' \) ! -path app/main.cpp)"
if [ -n "$stray" ]; then
  echo "files outside a subsystem folder:" >&2
  echo "$stray" >&2
  fail=1
fi
exit $fail
