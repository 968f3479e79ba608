#!/usr/bin/env bash
# Minify throughput (MB/s, one thread) of vornel's CSS toolchain next to the npm
# packages lightningcss and esbuild, on bootstrap's dist CSS, eight bootstraps in one
# file, a Tailwind v4 build and Tailwind 2's full prebuilt stylesheet (3.6 MB).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
bench="$build/bench/css/bench_css"
[ -x "$bench" ] || { echo "bench_css not built (run scripts/bench)" >&2; exit 1; }
[ -d "$corpus/node_modules/lightningcss" ] || { echo "npm peers missing (run scripts/setup --test)" >&2; exit 1; }

# The Tailwind build output, made once with the Tailwind CLI.
if [ ! -s "$corpus/tailwind-build.css" ]; then
  cp "$here/tests/css/fixtures/tailwind-input.css" "$corpus/tailwind-input.css"
  (cd "$corpus" && node node_modules/@tailwindcss/cli/dist/index.mjs -i tailwind-input.css -o tailwind-build.css.tmp >/dev/null 2>&1)
  mv "$corpus/tailwind-build.css.tmp" "$corpus/tailwind-build.css"
fi

# Tailwind 2 ships its whole stylesheet prebuilt; it sits beside the corpus (the corpus
# itself holds Tailwind 4).
tailwind2_dir="$here/.cache/tailwind2"
if [ ! -s "$tailwind2_dir/node_modules/tailwindcss/dist/tailwind.css" ]; then
  mkdir -p "$tailwind2_dir"
  npm install --prefix "$tailwind2_dir" --no-audit --no-fund --ignore-scripts --loglevel=error tailwindcss@2.2.19 >/dev/null
fi

bootstrap="$corpus/node_modules/bootstrap/dist/css/bootstrap.css"
tailwind="$corpus/tailwind-build.css"
tailwind2="$tailwind2_dir/node_modules/tailwindcss/dist/tailwind.css"
bootstrap_x8="$(mktemp --suffix=.css)"
trap 'rm -f "$bootstrap_x8"' EXIT
for _ in 1 2 3 4 5 6 7 8; do cat "$bootstrap"; done > "$bootstrap_x8"
ours=$("$bench" --benchmark_format=json --benchmark_min_time=2 2>/dev/null |
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{for(const b of JSON.parse(s).benchmarks)console.log(b.name.replace("BM_minify_","")+"\t"+(b.bytes_per_second/1e6).toFixed(1))})')
peers=$(node "$here/bench/css/peers.mjs" "$corpus" "$bootstrap" "$bootstrap_x8" "$tailwind" "$tailwind2")

sizes() { # our output size for a file
  "$build/bench/css/css_minify_size" "$1" 2>/dev/null || echo "-"
}
printf '%-12s %-14s %10s %12s\n' input tool "MB/s" "output B"
for input in bootstrap bootstrap_x8 tailwind tailwind2; do
  case "$input" in
    bootstrap) file=$bootstrap ;; bootstrap_x8) file=$bootstrap_x8 ;;
    tailwind) file=$tailwind ;; tailwind2) file=$tailwind2 ;;
  esac
  printf '%-12s %-14s %10s %12s\n' "$input" vornel "$(echo "$ours" | awk -v n="$input" '$1==n{print $2}')" "$(sizes "$file")"
  echo "$peers" | awk -F'\t' -v f="$file" -v n="$input" '$1==f{printf "%-12s %-14s %10s %12s\n", n, $2, $3, $4}'
done
echo "vornel on bootstrap with source map positions recorded: $(echo "$ours" | awk '$1=="bootstrap_mapped"{print $2}') MB/s"

# The Tailwind road: configuration read, content scan and production stylesheet
# per run, over a generated tree of content files.
tailwind_bench="$build/bench/css/bench_css_tailwind"
if [ -x "$tailwind_bench" ]; then
  "$tailwind_bench" --benchmark_format=json --benchmark_min_time=2 2>/dev/null |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{for(const b of JSON.parse(s).benchmarks)console.log(`tailwind road: ${b.files} content files, ${b.real_time.toFixed(2)} ms per stylesheet, ${(b.per_file*1e6).toFixed(1)} us per file`)})'
fi
