#!/usr/bin/env bash
# The account screens under Xvfb over a loopback account server, read back from the words the probe
# drew: in each of the four languages the login dialog's title and labels read, and the code step
# counts down from the full delay (60); in English an e-mail typed with spaces reaches the server
# trimmed and the password as typed, a wrong password reads as such, the profile screen shows the
# avatar and the usage card, the resend link comes without input once a 2 s delay is over, a wrong
# code reads as such, and the deletion dialog opens from its intent; the create mode reads a taken
# address, and the password mode a refused request, a 503, a server that is down and one that stalls
# past the time-out, each by its text; the dialog closed mid-attempt keeps nothing, even once the
# late answer comes; the account menu waits for the browser and its cancel gives the sign-in button
# back without a message; the profile shows placeholders while its details load, and an error card
# whose Try again brings them. Afterwards no password, code or token is found in the home folder or
# the program's output. Screenshots of every state stay in the artifacts.
set -euo pipefail
probe="$1"
artifacts="$2"
resources="$3"
name=account_screens
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
[ "${OVISTO_SECRET_STORE:-}" = memory ] || fail "OVISTO_SECRET_STORE must be memory"
logo="$resources/icons/logo-64.png"
[ -f "$logo" ] || fail "no $logo"

# The catalogue text of a key in a language.
text_of() {
  /usr/bin/python3 - "$resources/i18n/$1.toml" "$2" <<'PY'
import sys, tomllib
node = tomllib.load(open(sys.argv[1], "rb"))
for part in sys.argv[2].split("."):
    node = node[part]
print(node)
PY
}
request() { printf '' >"$probe_work/$1"; }
# Whether the longest word of a catalogue text reads on a shot: its first five letters lie in
# a word read (tesseract may join a word to its neighbour), letter case and marks aside (tesseract's Uzbek model reads Karakalpak's ı, ń
# and ǵ as i, n and g).
reads_key() {
  local shot="$1" lang="$2" key="$3" langs="$4"
  words "$shot" "$langs" | awk '{ print $5 }' | /usr/bin/python3 -c '
import sys, unicodedata
def plain(t):
    t = t.replace("\u0131", "i").lower()
    return "".join(c for c in unicodedata.normalize("NFKD", t) if c.isalnum())
text = sys.argv[1]
want = plain(max(text.replace("…", " ").split(), key=lambda w: len(plain(w))))[:5]
sys.exit(0 if any(want in plain(w) for w in sys.stdin.read().split()) else 1)
' "$(text_of "$lang" "$key")"
}
reads_all() {
  local shot="$1" lang="$2" langs="$3" key
  shift 3
  for key in "$@"; do reads_key "$shot" "$lang" "$key" "$langs" || return 1; done
}

# --- the dialog in the four languages, with the default resend delay
for lang in en ru uz kaa; do
  case "$lang" in en) langs=eng ;; ru) langs=rus+eng ;; *) langs=uzb+eng ;; esac
  start_app "$probe" "$resources" "$probe_work" "$lang" 60 "$logo"
  wait_for "the $lang profile screen" "s['route'] == 'profile' and s.get('loaded') is True and s['locale'] == '$lang'"
  shoot "$lang-0-signed-out"
  request open-login
  wait_for "the $lang login dialog" "s['open'] is True and s['mode'] == 'password'"
  shoot_until "$lang-1-password" reads_all "$lang" "$langs" login.title account.email account.password login.forgot ||
    fail "the $lang password mode does not read: $(all_words "$lang-1-password" "$langs")"
  request mode-code
  wait_for "the $lang code mode" "s['mode'] == 'code' and s['typing'] is True"
  xdotool type --delay 40 "ada@example.org"
  press Return
  # The default delay counts down from 60; a loaded machine may write its first state after
  # the code was sent a few seconds late, so any value well above the 2 s of the run below
  # shows the default.
  wait_for "the $lang code step" "s['code_sent'] is True and s['busy'] is False and 45 < s['resend_seconds'] <= 60" 20
  # Read three times enlarged: at twice, the white label on the blue button drops out in some
  # languages, depending on what else the window shows.
  ocr_scale=3 shoot_until "$lang-2-code" reads_all "$lang" "$langs" login.code login.verify_code ||
    fail "the $lang code step does not read: $(all_words "$lang-2-code" "$langs")"
  stop_app
done

# --- English: typing, the server's view, failures, the profile, the resend link
# A stand-in browser records what it is asked to open.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$@" >>"$work/opened.txt"
OPENER
chmod +x "$work/bin/xdg-open"
start_app env PATH="$work/bin:$PATH" "$probe" "$resources" "$probe_work" en 2 "$logo"
wait_for "the profile screen" "s['route'] == 'profile' and s.get('loaded') is True"
request open-login
wait_for "the login dialog with the focus in its first field" "s['open'] is True and s['typing'] is True"
xdotool type --delay 40 "  ada@example.org  "
press Tab
# The focus moves to the next field a frame or two after the one that read the Tab; letters read
# before that still go to the address (a slow frame reads several at once).
wait_frames 3
xdotool type --delay 40 "wrong"
press Return
wait_for "the wrong password" "s['failure'] == 3 and s['busy'] is False"
# The failure line is small and red: read it enlarged, from the band below the fields.
ocr_scale=4 ocr_crop=440x80+400+480 shoot_until en-3-wrong has_words Wrong ||
  fail "no wrong-password text: $(ocr_scale=4 ocr_crop=440x80+400+480 all_words en-3-wrong)"
# Enter left the field: a click into the password field (below its label, under the tabs),
# then Ctrl+A and the right password over the wrong one.
word_match=exact word_box en-3-wrong Password below 300 || fail "no password label: $(all_words en-3-wrong)"
box_centre
click_at 620 $((y + 32))
wait_for "the password field" "s['typing'] is True"
press ctrl+a
xdotool type --delay 40 " pa ss "
press Return
wait_for "the sign-in" "s.get('signed_in') is True and s['open'] is False and s['password_empty'] is True"
wait_for "what the server got" "s['login_email'] == 'ada@example.org' and s['password_as_typed'] is True"
wait_for "the profile and the avatar" "s.get('profile') is True and s.get('avatar') is True"
shoot_until en-4-profile has_words Usage Presentations Essays Dissertations ||
  fail "no usage card: $(all_words en-4-profile)"
# The counters are small: read enlarged from the right half of the essays row, found by its
# label (the card's width follows the window's room).
word_match=exact word_box en-4-profile Essays || fail "no essays row: $(all_words en-4-profile)"
box_centre
usage_row="600x40+620+$((y - 20))"
ocr_scale=4 ocr_crop="$usage_row" has_words en-4-profile "unlimited" ||
  fail "the usage texts do not read: $(ocr_scale=4 ocr_crop="$usage_row" all_words en-4-profile)"

request delete
wait_for "the deletion dialog" "s.get('deletion') is True"
shoot_until en-5-deletion has_words Delete permanent || fail "no deletion dialog: $(all_words en-5-deletion)"
press Escape
wait_for "the deletion dialog closed" "s.get('deletion') is False"

request sign-out
wait_for "the sign-out" "s.get('signed_in') is False"
request open-login
request mode-code
wait_for "the code mode" "s['open'] is True and s['mode'] == 'code' and s['typing'] is True"
xdotool type --delay 40 " ada@example.org "
press Return
wait_for "the code step" "s['code_sent'] is True and s['code_email'] == 'ada@example.org'"
# Nobody touches anything now: the link must come by itself.
wait_for "the resend link" "s['resend_offered'] is True" 30
shoot_until en-6-resend has_words Resend || fail "no resend link: $(all_words en-6-resend)"
# A wrong code first: the code mode's own text for a refused sign-in.
xdotool type --delay 40 "111111"
press Return
wait_for "the wrong code" "s['failure'] == 3 and s['busy'] is False and s['mode'] == 'code'"
ocr_scale=3 ocr_crop=480x820+380+0 shoot_until en-6b-wrong-code has_words wrong expired ||
  fail "no wrong-code text: $(ocr_scale=3 ocr_crop=480x820+380+0 all_words en-6b-wrong-code)"
request refocus
wait_for "the code field" "s['typing'] is True"
press ctrl+a
xdotool type --delay 40 "424242"
press Return
wait_for "the code sign-in" "s.get('signed_in') is True and s['open'] is False"
shoot en-7-signed-in

# --- English: the server's answers, closing mid-attempt, the account menu's waiting state,
# the profile's placeholders and error card
dialog_crop=480x820+380+0
# Reads the dialog until the words given show: `dialog_reads SHOT WORDS...`.
dialog_reads() {
  local shot="$1"
  shift
  ocr_scale=3 ocr_crop="$dialog_crop" shoot_until "$shot" has_words "$@" ||
    fail "$shot: not read: $* in $(ocr_scale=3 ocr_crop="$dialog_crop" all_words "$shot")"
}
request sign-out
wait_for "the sign-out" "s.get('signed_in') is False"
request open-login
request mode-signup
wait_for "the create mode" "s['open'] is True and s['mode'] == 'signup'"
request fill-signup
wait_for "the filled form" "s['signup_filled']"
shoot en-8-signup
request submit
wait_for "the address taken" "s['failure'] == 4 and s['busy'] is False"
dialog_reads en-9-taken already exists

# In the password mode: a refused request, a 503, a server that is down and one that stalls
# past the time-out each give their text.
request mode-password
wait_for "the password mode" "s['mode'] == 'password'"
request fill-login
request login-503
request submit
wait_for "the 503" "s['failure'] == 6 and s['busy'] is False"
dialog_reads en-10-unavailable Could sign
request login-invalid
request submit
wait_for "the refused request" "s['failure'] == 0 and s['busy'] is False"
dialog_reads en-11-invalid Fill required
request login-normal
request server-down
request submit
wait_for "the server down" "s['failure'] == 5 and s['busy'] is False"
dialog_reads en-12-down internet
request server-up
request timeout-2
request login-stall
request submit
wait_for "the attempt to a stalled server" "s['busy'] is True"
wait_for "the time-out" "s['failure'] == 5 and s['busy'] is False" 15
# A server that takes the connection and never answers did not answer in time: no word of the internet.
dialog_reads en-13-stalled answer time
request timeout-10
wait_for "the stalled answer" "s['stalls_done'] == 1" 15

# Closed while the server is still answering: nothing is kept, even once its answer comes.
request fill-login
request submit
wait_for "the attempt" "s['busy'] is True and 'login_close' in s['places']"
place_centre login_close || fail "no place for the dialog's close button"
click_at "$x" "$y"
wait_for "the dialog closed mid-attempt" "s['open'] is False and s['busy'] is False"
wait_for "the server's late answer" "s['stalls_done'] == 2" 15
wait_frames 5
wait_for "still signed out" "s.get('signed_in') is False and s['password_empty'] is True"
request login-normal

# The account menu while a browser sign-in waits; its Cancel gives the sign-in button back and
# says nothing.
rm -f "$work/opened.txt"
request browser
wait_for "the browser sign-in" "s.get('waiting') is True and 'cancel_login' in s['places']"
wait_until "the address at the browser" grep -q "^https\?://" "$work/opened.txt"
menu_crop=520x48+720+0
ocr_scale=3 ocr_crop="$menu_crop" shoot_until en-14-waiting has_words Finish browser ||
  fail "no waiting notice: $(ocr_scale=3 ocr_crop="$menu_crop" all_words en-14-waiting)"
toasts_before="$(state_field toasts)"
place_centre cancel_login || fail "no place for the cancel button"
click_at "$x" "$y"
wait_for "the sign-in button back" "s.get('waiting') is False and all(t in $toasts_before for t in s['toasts'])"
ocr_scale=3 ocr_crop="$menu_crop" shoot_until en-15-sign-in has_words Sign ||
  fail "no sign-in button: $(ocr_scale=3 ocr_crop="$menu_crop" all_words en-15-sign-in)"

# The profile while its details load shows placeholders; when they fail, the error card whose
# Try again brings them.
request details-stall
request open-login
request fill-login
request submit
wait_for "signed in, the details loading" "s.get('signed_in') is True and s.get('syncing') is True and s.get('profile') is False"
shoot en-16-placeholders
wait_for "the details" "s.get('profile') is True and not s.get('syncing')"
request sign-out
wait_for "the second sign-out" "s.get('signed_in') is False"
request details-fail
request open-login
request fill-login
request submit
wait_for "the failed details" "s.get('signed_in') is True and s.get('sync_error') is True"
shoot_until en-17-error has_words Could load Try || fail "no error card: $(all_words en-17-error)"
request details-normal
click_word en-17-error Try
wait_for "the details after Try again" "s.get('profile') is True and s.get('sync_error') is False"
shoot_until en-18-profile has_words Usage || fail "no usage card after Try again: $(all_words en-18-profile)"
stop_app

# --- no secret on disk or in the output
for secret in " pa ss " 424242 probe-access probe-refresh; do
  if grep -rqF -- "$secret" "$HOME" "$work/app.out" 2>/dev/null; then
    fail "\"$secret\" was found in $(grep -rlF -- "$secret" "$HOME" "$work/app.out" | head -n 3 | tr '\n' ' ')"
  fi
done
echo "$name: passed"
