#!/usr/bin/env bash
# `vornel build` of ten copies of three.js's src tree: a cold build (no cache,
# no output), a warm build (nothing changed) and a build after one changed
# file, next to esbuild bundling the same entry in the same run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${VORNEL_BENCH_BUILD:-$here/build/bench}" && pwd)"
corpus="$here/.cache/corpus"
vornel="$build/bin/vornel"
[ -x "$vornel" ] || { echo "run.sh: $vornel is not built (run scripts/bench)" >&2; exit 1; }
[ -d "$corpus/node_modules/three/src" ] || { echo "run.sh: three is not installed (scripts/setup --test)" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
project="$tmp/project"
mkdir -p "$project/src"
entry="$project/src/index.js"
: > "$entry"
for i in $(seq 0 9); do
  cp -r "$corpus/node_modules/three/src" "$project/src/three$i"
  echo "export * as three$i from './three$i/Three.js';" >> "$entry"
done
printf '{"entry": ["src/index.js"], "out_dir": "dist", "source_maps": false, "extensions": [".js", ".mjs", ".json"]}\n' > "$project/vornel.json"

now_ms() { date +%s%3N; }
timed() { # label, command...
  local label="$1" start end status=0
  shift
  start=$(now_ms)
  "$@" >"$tmp/out.log" 2>&1 || status=$?
  end=$(now_ms)
  if [ $status = 0 ]; then
    printf '%-34s %8d ms\n' "$label" $((end - start))
  else
    printf '%-34s   failed (%s)\n' "$label" "$(tail -n 1 "$tmp/out.log")"
  fi
}

files=$(find "$project/src" -name '*.js' | wc -l)
echo "three.js src x10: $files files"
cd "$project"
rm -rf node_modules/.vornel-cache dist
timed "vornel build (cold)" env VORNEL_LOG= "$vornel" build
timed "vornel build (warm)" env VORNEL_LOG= "$vornel" build
echo "// changed" >> "$project/src/three0/math/Vector3.js"
timed "vornel build (one file changed)" env VORNEL_LOG= "$vornel" build

esbuild="$corpus/node_modules/.bin/esbuild"
if [ -x "$esbuild" ]; then
  echo "esbuild $("$esbuild" --version)"
  timed "esbuild --bundle --minify --splitting" "$esbuild" src/index.js --bundle --minify --splitting --format=esm \
    --outdir="$tmp/esbuild-out" --log-level=error
else
  echo "esbuild is not installed (scripts/setup --test)"
fi
