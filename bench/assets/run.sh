#!/usr/bin/env bash
# Side by side: the same image work through vornel's optimize_image and the
# npm package sharp, in one run. A 2000x1500 JPEG to 640, 1280 and 2000 pixels
# wide, each as lossless WebP and JPEG quality 80 (Lanczos 3 resampling).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${VORNEL_BENCH_BUILD:-$root/build/bench}"
corpus="$root/.cache/corpus"
bench="$build/bench/assets/bench_assets"
[ -x "$bench" ] || { echo "run.sh: $bench is not built (needs libvips)" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
image="$tmp/photo.jpg"

echo "-- vornel optimize_image"
VORNEL_BENCH_SAVE_IMAGE="$image" "$bench" --benchmark_counters_tabular=true

if [ ! -d "$corpus/node_modules/sharp" ]; then
  echo "run.sh: sharp is not installed (scripts/setup --test)" >&2
  exit 0
fi
echo "-- sharp $(node -p "require('$corpus/node_modules/sharp/package.json').version")"
NODE_PATH="$corpus/node_modules" node "$here/sharp_bench.js" "$image"
