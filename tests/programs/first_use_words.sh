#!/usr/bin/env bash
# Under Xvfb: what a newcomer meets when something fails, in Uzbek, Karakalpak, Russian and
# English at 960×640 and 1240×800, one fresh start of the program for each language and size
# (nothing kept from the last), many screens each: a translation no service answers and one
# answered 503 with a page, a recognition run whose Karakalpak data cannot be had, a question to
# an AI provider whose key nobody gave and to one that answers with a page, the document
# translation panel, Settings, Models, Home, and last the sign-in dialog after an e-mail sign-in
# nobody answered. From the words the probe's frame drew: no English word after a localised
# prefix and no English catalogue text on a localised screen; each failure said in the
# interface language, a 503 not told as no connection, a page never shown raw; the panel's
# paragraphs in a list of a usable height or a panel that scrolls; and in the sign-in dialog,
# once it settled without input, the primary button and the error line inside its visible part
# (Google and Telegram too), their words drawn there.
# OVISTO_FIRST_USE_LANGS and OVISTO_FIRST_USE_SIZES narrow a developer's run.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=first_use_words
xvfb_tools="python3"
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

for size in ${OVISTO_FIRST_USE_SIZES:-960x640 1240x800}; do
  w="${size%x*}" h="${size#*x}"
  for lang in ${OVISTO_FIRST_USE_LANGS:-uz kaa ru en}; do
    stop_app
    rm -rf "$HOME" "$probe_work" && mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$probe_work"
    # The language is the probe's first request, taken in its first frame.
    printf '%s\n' "$lang" >"$probe_work/lang"
    start_app "$probe" "$resources" "$probe_work"
    wait_for "the first frame in $lang" "s['lang'] == '$lang'"
    focus_window
    xdotool windowsize "$window" "$w" "$h"
    wait_for "the $size window" "s['display'] == [$w, $h]"
    /usr/bin/python3 "$(dirname "$0")/first_use_words_check.py" "$state" "$probe_work" "$resources/i18n" "$lang" \
      "$size" "$artifacts" || fail "$lang at $size failed"
  done
done
stop_app
echo "$name: ok"
