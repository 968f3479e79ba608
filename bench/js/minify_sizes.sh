#!/usr/bin/env bash
# Minified bytes without renaming, vornel next to oxc-minify, on three.module.js, typescript.js and
# the react-dom production file. vornel keeps legal comments (@license, /*! ...) where they are;
# oxc-minify drops them by default, so it is shown both ways: as it comes, and keeping them.
# Sizes do not vary between runs: one run each.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VORNEL_BENCH_BUILD:-$here/build/bench}"
corpus="$here/.cache/corpus"
sizes="$build/bench/js/js_minify_size"
[ -x "$sizes" ] || { echo "js_minify_size not built (run scripts/bench)" >&2; exit 1; }
# oxc-minify sits beside the corpus (the corpus does not hold it), or where OXC_MINIFY_DIR says.
minify_dir="${OXC_MINIFY_DIR:-$here/.cache/oxc-minify}"
if [ ! -d "$minify_dir/node_modules/oxc-minify" ]; then
  mkdir -p "$minify_dir"
  npm install --prefix "$minify_dir" --no-audit --no-fund --loglevel=error oxc-minify@0.157.0 >/dev/null
fi
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
printf '%-28s %10s %12s %8s %14s %8s\n' "minified bytes, no renaming" vornel oxc-minify ratio "oxc, comments" ratio
for entry in "three.module.js three/build/three.module.js module" "typescript.js typescript/lib/typescript.js script" \
             "react-dom production react-dom/cjs/react-dom.production.min.js script"; do
  set -- $entry
  file="${*: -2:1}"; kind="${*: -1}"; label="${*:1:$#-2}"
  a="$("$sizes" $([ "$kind" = script ] && echo --script) "$corpus/node_modules/$file")"
  b="$(node "$here/bench/js/side_by_side.mjs" "$minify_dir" minify "$corpus/node_modules/$file" "$kind")"
  c="$(node "$here/bench/js/side_by_side.mjs" "$minify_dir" minify "$corpus/node_modules/$file" "$kind" comments)"
  printf '%-28s %10s %12s %8s %14s %8s\n' "$label" "$a" "$b" "$(ratio "$a" "$b")" "$c" "$(ratio "$a" "$c")"
done
