#!/usr/bin/env bash
# Runs each libFuzzer target of a fuzz build for a given time over a copy of its seed corpus.
#   scripts/fuzz.sh BUILD_DIR SECONDS [TARGET...]   (targets: xml package gguf text html markdown rtf; default all)
# New inputs stay in BUILD_DIR/fuzz/<target>/corpus; a crash is written to
# BUILD_DIR/fuzz/<target>/ and the run fails. Keep a crash as a named file in
# tests/fuzz/corpus/<target>/ once it is mended: the corpus replay tests then cover it.
set -euo pipefail
build="$1"
seconds="$2"
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(xml package gguf text html markdown rtf)
root="$(cd "$(dirname "$0")/.." && pwd)"
failed=0
for target in "${targets[@]}"; do
  case "$target" in
    xml | package | text | html | markdown | rtf) binary="$build/core/core_${target}_fuzz" ;;
    gguf) binary="$build/mt-engine/mt_gguf_fuzz" ;;
    *) echo "fuzz: unknown target $target" >&2; exit 2 ;;
  esac
  [ -x "$binary" ] || { echo "fuzz: $binary is missing (make fuzz builds it)" >&2; exit 2; }
  out="$build/fuzz/$target"
  mkdir -p "$out/corpus"
  echo "fuzz: $target for ${seconds} s"
  if ! "$binary" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$out/" "$out/corpus" "$root/tests/fuzz/corpus/$target" >"$out/log" 2>&1; then
    echo "fuzz: $target failed; see $out/log" >&2
    tail -n 30 "$out/log" >&2
    failed=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$out/log" | sed "s/^/fuzz: $target: /" || true
  fi
done
exit "$failed"
