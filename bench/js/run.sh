#!/usr/bin/env bash
# Parse / parse + print throughput (MB/s, one thread) of vornel's JS toolchain next to the npm packages
# oxc-parser and esbuild, on three/src and on typescript.js; plus the arena size per MB of source.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VORNEL_BENCH_BUILD:-$here/build/bench}"
corpus="$here/.cache/corpus"
bench="$build/bench/js/bench_js"
[ -x "$bench" ] || { echo "bench_js not built (run scripts/bench)" >&2; exit 1; }
[ -d "$corpus/node_modules/oxc-parser" ] || { echo "npm peers missing (run scripts/setup --test)" >&2; exit 1; }
printf '%-11s %-28s %8s %14s\n' input tool "MB/s" "arena MB/MB"
"$bench" --benchmark_format=json --benchmark_min_time=2 2>/dev/null |
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{for(const b of JSON.parse(s).benchmarks){const m=b.name.match(/^BM_(parse(?:_print|_minify)?)_(\w+)$/);const tool={parse:"vornel (parse)",parse_print:"vornel (parse + print)",parse_minify:"vornel (parse + minify)"}[m[1]];console.log(m[2].padEnd(11)+" "+tool.padEnd(28)+" "+(b.bytes_per_second/1e6).toFixed(1).padStart(8)+" "+(b.arena_MB_per_MB||0).toFixed(2).padStart(14))}})'
node "$here/bench/js/peers.mjs" "$corpus" | awk -F'\t' '{printf "%-11s %-28s %8s %14s\n", $1, $2, $3, "-"}'
