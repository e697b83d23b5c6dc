#!/usr/bin/env bash
# Under Xvfb with a 6 GB address cap: the program opened from the command line on hostile
# documents (the shared corpus's fault files: a cell span of 2^64-1 in DOCX and HTML, a page
# 2^32 twips wide, a 16384 x 16384 PNG drawn 5 cm wide and the same size of PNG alone in the image
# viewer, a deck listing its master 1,000 times;
# sparse DOCX and PPTX files of 2 GiB that are no zip; a valid DOCX of a gigabyte whose two large
# parts are holes). Each start from a fresh home keeps its
# window up and answering, takes at most 50 MB over a start on a small valid document, leaves
# no crash report, and ends within 2 s of SIGTERM with status 0.
set -euo pipefail
app="$1"
name=hostile_documents
xvfb_tools=""
# shellcheck source=tests/programs/xvfb.sh
. "$(dirname "$0")/xvfb.sh"

data="$XDG_DATA_HOME/ovisto-desktop"
log="$data/logs/app.log"
memory_slack_kb=$(( 50 * 1024 ))
quit_bound_ms=$(( 2000 * ${OVISTO_TIME_SCALE:-1} ))

# The shared corpora sit beside the source tree, the nearest above it.
faults=""
up="$(cd "$(dirname "$0")" && pwd)"
while [ "$up" != "/" ] && [ -z "$faults" ]; do
  [ -d "$up/shared/corpora/faults/docx" ] && faults="$up/shared/corpora/faults"
  up="$(dirname "$up")"
done
[ -n "$faults" ] || fail "no fault files in the shared corpora"
valid="$(cd "$(dirname "$0")/../fuzz/corpus/docx" && pwd)/python_docx.docx"

truncate -s 2G "$work/sparse.docx"
truncate -s 2G "$work/sparse.pptx"
/usr/bin/python3 "$(dirname "$0")/../core/document/pdf_export/pictures.py" "$work" hostile
# The small valid document with two stored parts of 512 MiB of zeros after its entries, left as
# holes in the file: opening it costs the parts read, not the file.
/usr/bin/python3 - "$valid" "$work/large.docx" 2 $(( 512 << 20 )) <<'PY'
import struct, sys, zlib
src, out, parts, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(src, 'rb').read()
end = data.rfind(b'PK\x05\x06')
count, dir_size, dir_at = struct.unpack('<HII', data[end + 10:end + 20])
crc = 0
zeros = bytes(1 << 20)
for _ in range(size >> 20):
    crc = zlib.crc32(zeros, crc)
directory = data[dir_at:dir_at + dir_size]
with open(out, 'wb') as f:
    f.write(data[:dir_at])
    at = dir_at
    for i in range(parts):
        name = b'word/media/recording%d.bin' % (i + 1)
        f.write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x21, crc, size, size, len(name), 0) + name)
        directory += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 10, 0, 0, 0, 0x21, crc, size, size,
                                 len(name), 0, 0, 0, 0, 0, at) + name
        f.seek(size, 1)
        at += 30 + len(name) + size
    f.write(directory)
    f.write(struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count + parts, count + parts, len(directory), at, 0))
PY
files=(
  "$faults/docx/made-span_max.docx"
  "$faults/html/made-colspan_max.html"
  "$faults/docx/made-page_width_2p32.docx"
  "$faults/docx/made-png16k.docx"
  "$faults/pptx/made-master_listed_1000_times.pptx"
  "$work/sparse.docx"
  "$work/sparse.pptx"
  "$work/plain16k.png"
  "$work/large.docx"
)
for f in "${files[@]}"; do [ -f "$f" ] || fail "missing $f"; done

peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$app_pid/status"; }
# A start that has drawn its screen for the file (or its refusal).
settled() { running || fail "the app died"; grep -q "INFO screen " "$log" 2>/dev/null; }
crash_files() { find "$data/crashes" -type f 2>/dev/null | wc -l; }

# Opens the file from a fresh home; its peak memory in `peak`.
open_file() {
  rm -rf "$HOME"
  mkdir -p "$HOME"
  # A sanitized build reserves terabytes of address space for its shadow memory: there the
  # peak comparison below is the only bound.
  if [ "${OVISTO_SANITIZED:-0}" = 1 ]; then
    start_app "$app" "$1"
  else
    start_app bash -c 'ulimit -v 6291456 && exec "$0" "$1"' "$app" "$1"
  fi
  wait_until "the screen of $(basename "$1")" settled
  # Frames go on over the document for a while; the window must still answer.
  sleep 2
  running || fail "the app died with $(basename "$1") open"
  xdotool getwindowname "$window" >/dev/null 2>&1 || fail "the window of $(basename "$1") is gone"
  peak=$(peak_kb)
}
# SIGTERM ends it within the bound, with status 0 and no crash report.
end_app() {
  local asked status=0
  clock_ms
  asked=$now_ms
  kill -TERM "$app_pid"
  retry "$step_seconds" ended || fail "SIGTERM did not end the program"
  clock_ms
  took=$(( now_ms - asked ))
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "the app exited with $status"
  (( took <= quit_bound_ms )) || fail "quitting took $took ms"
  [ "$(crash_files)" -eq 0 ] || fail "a crash report was left: $(find "$data/crashes" -type f)"
}

open_file "$valid"
clean_peak=$peak
end_app
echo "$name: a small valid document: peak $clean_peak kB"
for f in "${files[@]}"; do
  open_file "$f"
  end_app
  echo "$name: $(basename "$f"): peak $peak kB, ended $took ms after SIGTERM"
  (( peak <= clean_peak + memory_slack_kb )) || fail "$(basename "$f") took $peak kB against $clean_peak kB"
done
echo "$name: ok"
