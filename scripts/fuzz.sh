#!/usr/bin/env bash
# Runs each libFuzzer target of a fuzz build for a given time over a copy of its seed corpus.
#   scripts/fuzz.sh BUILD_DIR SECONDS [CORPUS...]
# The targets are the ones tests/fuzz/CMakeLists.txt lists (BUILD_DIR/fuzz_targets.txt, one
# "<corpus> <binary>" line each); CORPUS names some of them (xml, docx, pdf, ...), all by default.
# New inputs stay in BUILD_DIR/fuzz/<corpus>/corpus; a crash is written to BUILD_DIR/fuzz/<corpus>/
# and the run fails. Keep a crash as a named file in tests/fuzz/corpus/<corpus>/ once it is
# mended: the corpus replay tests then cover it.
set -euo pipefail
build="$1"
seconds="$2"
shift 2
root="$(cd "$(dirname "$0")/.." && pwd)"
list="$build/fuzz_targets.txt"
[ -f "$list" ] || { echo "fuzz: $list is missing (configure with -DOVISTO_FUZZ=ON, or run make fuzz)" >&2; exit 2; }
declare -A binary_of=()
order=()
while read -r corpus binary; do
  [ -n "$corpus" ] || continue
  binary_of[$corpus]="$binary"
  order+=("$corpus")
done <"$list"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${order[@]}")
for target in "${targets[@]}"; do
  [ -n "${binary_of[$target]:-}" ] || { echo "fuzz: unknown target $target (known: ${order[*]})" >&2; exit 2; }
done
failed=()
for target in "${targets[@]}"; do
  binary="${binary_of[$target]}"
  [ -x "$binary" ] || { echo "fuzz: $binary is missing (make fuzz builds it)" >&2; exit 2; }
  out="$build/fuzz/$target"
  mkdir -p "$out/corpus"
  echo "fuzz: $target for ${seconds} s"
  if ! "$binary" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$out/" "$out/corpus" "$root/tests/fuzz/corpus/$target" >"$out/log" 2>&1; then
    echo "fuzz: $target failed; see $out/log" >&2
    tail -n 30 "$out/log" >&2
    failed+=("$target")
  else
    grep -E '^stat::number_of_executed_units|^Done' "$out/log" | sed "s/^/fuzz: $target: /" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} clean"
