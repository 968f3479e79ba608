#!/usr/bin/env bash
# Minify throughput (MB/s, one thread) of vornel's CSS toolchain next to the npm
# packages lightningcss and esbuild, on bootstrap's dist CSS and a Tailwind v4 build.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VORNEL_BENCH_BUILD:-$here/build/bench}"
corpus="$here/.cache/corpus"
bench="$build/bench/css/bench_css"
[ -x "$bench" ] || { echo "bench_css not built (run scripts/bench)" >&2; exit 1; }
[ -d "$corpus/node_modules/lightningcss" ] || { echo "npm peers missing (run scripts/setup --test)" >&2; exit 1; }

# The Tailwind build output, made once with the Tailwind CLI.
if [ ! -s "$corpus/tailwind-build.css" ]; then
  cp "$here/tests/css/fixtures/tailwind-input.css" "$corpus/tailwind-input.css"
  (cd "$corpus" && node node_modules/@tailwindcss/cli/dist/index.mjs -i tailwind-input.css -o tailwind-build.css.tmp >/dev/null 2>&1)
  mv "$corpus/tailwind-build.css.tmp" "$corpus/tailwind-build.css"
fi

bootstrap="$corpus/node_modules/bootstrap/dist/css/bootstrap.css"
tailwind="$corpus/tailwind-build.css"
ours=$("$bench" --benchmark_format=json --benchmark_min_time=2 2>/dev/null |
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{for(const b of JSON.parse(s).benchmarks)console.log(b.name.replace("BM_minify_","")+"\t"+(b.bytes_per_second/1e6).toFixed(1))})')
peers=$(node "$here/bench/css/peers.mjs" "$corpus" "$bootstrap" "$tailwind")

sizes() { # our output size for a file
  "$build/bench/css/css_minify_size" "$1" 2>/dev/null || echo "-"
}
printf '%-12s %-14s %10s %12s\n' input tool "MB/s" "output B"
for input in bootstrap tailwind; do
  file=$bootstrap; [ "$input" = tailwind ] && file=$tailwind
  printf '%-12s %-14s %10s %12s\n' "$input" vornel "$(echo "$ours" | awk -v n="$input" '$1==n{print $2}')" "$(sizes "$file")"
  echo "$peers" | awk -F'\t' -v f="$file" -v n="$input" '$1==f{printf "%-12s %-14s %10s %12s\n", n, $2, $3, $4}'
done

# The Tailwind road: configuration read, content scan and production stylesheet
# per run, over a generated tree of content files.
tailwind_bench="$build/bench/css/bench_css_tailwind"
if [ -x "$tailwind_bench" ]; then
  "$tailwind_bench" --benchmark_format=json --benchmark_min_time=2 2>/dev/null |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{for(const b of JSON.parse(s).benchmarks)console.log(`tailwind road: ${b.files} content files, ${b.real_time.toFixed(2)} ms per stylesheet, ${(b.per_file*1e6).toFixed(1)} us per file`)})'
fi
