#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail
PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  # core libraries
  nlohmann-json3-dev libtomlplusplus-dev libfmt-dev libssl-dev
  libcurl4-openssl-dev libasio-dev
  libexpat1-dev libzip-dev libarchive-dev libre2-dev libutf8proc-dev
  libdeflate-dev  # the zip layer's CRC-32 and whole-entry inflating
  libuchardet-dev
  libicu-dev
  libsentencepiece-dev sentencepiece
  libsecret-1-dev libnotify-dev
  libqpdf-dev libhunspell-dev libtesseract-dev libleptonica-dev
  libfreetype-dev libharfbuzz-dev libfontconfig-dev
  libtiff-dev libwebp-dev libgif-dev libstb-dev libpng-dev libjpeg-dev
  libmupdf-dev libjbig2dec0-dev libopenjp2-7-dev libgumbo-dev libmujs-dev
  # GUI
  libimgui-dev libglfw3-dev libgl-dev libgl1-mesa-dri
  zenity  # the file chooser
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  python3 python3-numpy python3-docx locales valgrind
  python3-openpyxl  # with python3-docx: the document translator benchmark's peers
  xvfb x11-utils xdotool imagemagick xdg-utils
  xclip  # reads the clipboard back in the viewer's whole-program run
  protobuf-compiler  # encodes the assistant's quota details in its tests
  qpdf poppler-utils libxml2-utils zip unzip
  uchardet pandoc  # peers of the text and HTML format tests (encoding guesses, page text)
  img2pdf  # a JPEG wrapped in a PDF without re-encoding, for the searchable-PDF tests
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-rus tesseract-ocr-uzb
  hunspell-en-us hunspell-ru hunspell-uz  # hunspell-uz: the word list of the script round trip
  hunspell  # the command: the peer of the speller tests and benchmark
  djvulibre-bin mupdf-tools
  # PDFs that other programs made (TeX manuals, an Apache FOP book): the PDF text benchmark's
  # set, the test that reads their pages both ways and the page tools' benchmark, which turns
  # libtasn1's manual (cross-reference streams) and valgrind's (valgrind, above, ships the FOP book)
  libtasn1-doc shared-mime-info nettle-dev zlib1g-dev fontconfig bzip2-doc
  dbus-daemon dbus-bin gnome-keyring  # a private Secret Service for the keychain test
  python3-dbus python3-gi  # the recording notification service of the feed's desktop notifications run
  libsecret-tools  # secret-tool: looks up the stored session from outside in the account test
  curl  # the stand-in browser of the browser sign-in test
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui
  libreoffice-draw-nogui  # PDF import: text PDFs opened as documents for PDF to DOCX
  python3-uno  # drives LibreOffice in the formula rewriting tests (row and column changes, copies)
  desktop-file-utils  # desktop-file-validate checks the shipped desktop entry
)
# The font packages: one list for this script and the tests' font configuration.
while read -r p; do
  case "$p" in ''|'#'*) continue ;; esac
  PACKAGES+=("$p")
done <"$(dirname "$0")/fonts.list"
# The icon font and the CommonMark examples below come from npm packages.
if ! command -v npm >/dev/null; then PACKAGES+=(npm); fi
# The fuzz build needs a clang whose C++23 support covers std::expected (OVISTO_FUZZ=1 scripts/deps.sh).
if [ "${OVISTO_FUZZ:-0}" = 1 ]; then PACKAGES+=(clang-16 libclang-rt-16-dev); fi
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Locales the tests run under (number parsing must not depend on them).
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf8$'; then
  $SUDO sed -i -e 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' -e 's/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  $SUDO locale-gen >/dev/null
fi
# The Phosphor icon font (regular, 2.1.2) from its npm package into the resources.
PHOSPHOR="$(cd "$(dirname "$0")/.." && pwd)/resources/fonts/Phosphor.ttf"
if [ ! -s "$PHOSPHOR" ]; then
  tmp="$(mktemp -d)"
  (cd "$tmp" && npm pack --silent @phosphor-icons/web@2.1.2 >/dev/null && tar xzf phosphor-icons-web-2.1.2.tgz package/src/regular/Phosphor.ttf)
  mkdir -p "$(dirname "$PHOSPHOR")"
  cp "$tmp/package/src/regular/Phosphor.ttf" "$PHOSPHOR"
  rm -rf "$tmp"
fi
# The nine built-in faces of the PDF export into the resources' "fonts" folder: seven from
# fonts-noto-core and fonts-noto-mono; Noto Sans SemiBold and SemiBold Italic (weight 600)
# are only in fonts-noto-extra, so those two files are taken out of its package instead of
# installing all of it.
FONTS="$(cd "$(dirname "$0")/.." && pwd)/resources/fonts"
NOTO=/usr/share/fonts/truetype/noto
mkdir -p "$FONTS"
for f in NotoSans-Regular.ttf NotoSans-Italic.ttf NotoSerif-Regular.ttf NotoSerif-Italic.ttf NotoSerif-Bold.ttf \
         NotoSansMono-Regular.ttf NotoSansMono-Bold.ttf; do
  if [ ! -s "$FONTS/$f" ]; then cp "$NOTO/$f" "$FONTS/$f"; fi
done
if [ ! -s "$FONTS/NotoSans-SemiBold.ttf" ] || [ ! -s "$FONTS/NotoSans-SemiBoldItalic.ttf" ]; then
  tmp="$(mktemp -d)"
  chmod 755 "$tmp"  # apt's download user writes there
  (cd "$tmp" && apt-get download -qq fonts-noto-extra >/dev/null && dpkg-deb -x fonts-noto-extra_*.deb extra)
  for f in NotoSans-SemiBold.ttf NotoSans-SemiBoldItalic.ttf; do
    cp "$tmp/extra$NOTO/$f" "$FONTS/$f"
  done
  rm -rf "$tmp"
fi
# The CommonMark examples (0.31.2) from their npm package, for the Markdown reader's test: the
# package's own extractor splits the CommonMark document into examples, written as spec.json (the
# package's file name; markdown and reference HTML of each, CommonMark's "→" turned back into the
# tab it stands for). Test data only,
# so it lies with the tests' data and never ships.
COMMONMARK="$(cd "$(dirname "$0")/.." && pwd)/tests/data/commonmark/spec.json"
if [ ! -s "$COMMONMARK" ]; then
  tmp="$(mktemp -d)"
  (cd "$tmp" && npm pack --silent commonmark-spec@0.31.2 >/dev/null && tar xzf commonmark-spec-0.31.2.tgz)
  mkdir -p "$(dirname "$COMMONMARK")"
  node -e '
    const t = require(process.argv[1]).tests.map(e => ({
      markdown: e.markdown.replace(/\u2192/g, "\t"), html: e.html.replace(/\u2192/g, "\t"),
      section: e.section, example: e.number }));
    require("fs").writeFileSync(process.argv[2], JSON.stringify(t, null, 1) + "\n");' "$tmp/package" "$COMMONMARK.part"
  mv "$COMMONMARK.part" "$COMMONMARK"
  rm -rf "$tmp"
fi
