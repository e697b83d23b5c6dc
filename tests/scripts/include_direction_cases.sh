#!/usr/bin/env bash
# include_direction.sh on small made-up trees: a tree whose includes run down the layers of
# app/ passes, and each include up a layer (or a folder outside the layers) fails it.
set -euo pipefail
script="$(cd "$(dirname "$0")" && pwd)/include_direction.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
layers=(ui state centres context widgets viewer editor screens shell)

make_tree() {  # make_tree <dir>: every layer, each file including the layer below it
  local dir="$1"
  mkdir -p "$dir"/{core/document,mt_sys,mt-engine,platform}
  local below=""
  for l in "${layers[@]}"; do
    mkdir -p "$dir/app/$l"
    if [ -n "$below" ]; then echo "#include \"app/$below/a.hpp\"" >"$dir/app/$l/a.hpp"; else : >"$dir/app/$l/a.hpp"; fi
    below="$l"
  done
  echo '#include "app/shell/a.hpp"' >"$dir/app/main.cpp"
  # The editors may show the viewer's panels.
  echo '#include "app/viewer/a.hpp"' >"$dir/app/editor/panel.cpp"
}

failures=0
expect() {  # expect <pass|fail> <what> <dir>
  local want="$1" what="$2" dir="$3" got=pass
  bash "$script" "$dir" >/dev/null 2>&1 || got=fail
  if [ "$got" != "$want" ]; then
    echo "expected $want, got $got: $what" >&2
    failures=$((failures + 1))
  fi
}

make_tree "$work/clean"
expect pass "includes down the layers" "$work/clean"

n=0
for ((i = 0; i < ${#layers[@]} - 1; i++)); do
  for ((j = i + 1; j < ${#layers[@]}; j++)); do
    n=$((n + 1))
    make_tree "$work/up$n"
    echo "#include \"app/${layers[j]}/a.hpp\"" >>"$work/up$n/app/${layers[i]}/b.cpp"
    expect fail "app/${layers[i]} includes app/${layers[j]}" "$work/up$n"
  done
done

make_tree "$work/nested"
mkdir -p "$work/nested/app/ui/text"
echo '#include <app/editor/a.hpp>' >"$work/nested/app/ui/text/area.hpp"
expect fail "a sub-folder of app/ui includes app/editor" "$work/nested"

make_tree "$work/stray"
mkdir -p "$work/stray/app/misc"
expect fail "a folder of app/ outside the layers" "$work/stray"

[ "$failures" -eq 0 ]
