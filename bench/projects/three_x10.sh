#!/usr/bin/env bash
# Makes the three.js src x10 benchmark project in the given directory: ten
# copies of three/src under src/three0..9, an entry src/index.js re-exporting
# each copy, and a vornel.json (no source maps). Prints the number of modules.
# Usage: three_x10.sh <project dir> [corpus dir]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
project="${1:?usage: three_x10.sh <project dir> [corpus dir]}"
corpus="${2:-$here/.cache/corpus}"
[ -d "$corpus/node_modules/three/src" ] || { echo "three_x10.sh: three is not installed (scripts/setup --test)" >&2; exit 1; }
mkdir -p "$project/src"
entry="$project/src/index.js"
: > "$entry"
for i in $(seq 0 9); do
  rm -rf "$project/src/three$i"
  cp -r "$corpus/node_modules/three/src" "$project/src/three$i"
  echo "export * as three$i from './three$i/Three.js';" >> "$entry"
done
printf '{"entry": ["src/index.js"], "out_dir": "dist", "source_maps": false, "extensions": [".js", ".mjs", ".json"]}\n' > "$project/vornel.json"
find "$project/src" -name '*.js' | wc -l
