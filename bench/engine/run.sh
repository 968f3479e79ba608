#!/usr/bin/env bash
# Module builds of two projects, cold (no cache) and warm (cache on, nothing
# changed), side by side with esbuild on the same modules in the same run:
#   three x10  - ten copies of three.js's src behind one entry (bench/projects/three_x10.sh)
#   app 5000   - a generated React + TypeScript app of 5,000 modules (gen_app.mjs)
# For vornel: the engine in process (bench_engine: engine_new + build_modules)
# and the whole `vornel build`. For esbuild: a bundle of the same entry, and a
# transform of each module the bundle read. Modules per second = modules / time.
# Last, the engine's import scan next to a bare JS parse of three/src (MB/s).
# BENCH_APP_MODULES changes the size of the generated app.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
bench="$build/bench/engine/bench_engine"
need_built "$vornel" "$bench"
[ -d "$corpus/node_modules/esbuild" ] || { echo "run.sh: esbuild is not installed (scripts/setup --test)" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$here/bench/projects/three_x10.sh" "$tmp/three" "$corpus" >/dev/null
node "$here/bench/engine/gen_app.mjs" "$tmp/app" "${BENCH_APP_MODULES:-5000}" "$corpus/node_modules" >/dev/null

echo "machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), load $(cut -d' ' -f1-3 /proc/loadavg)"
row() { # project, tool, modules, ms
  local rate="-"
  [ "$4" -gt 0 ] && rate=$(( $3 * 1000 / $4 ))
  printf '%-10s %-36s %8s %9s ms %10s\n' "$1" "$2" "$3" "$4" "$rate"
}
printf '%-10s %-36s %8s %12s %10s\n' project tool modules time "modules/s"

now_ms() { date +%s%3N; }
# The last "Built N modules (M cached)" of a vornel build: N + M.
built_modules() { sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -o 'Built [0-9]* modules ([0-9]* cached)' | tail -n 1 |
  awk '{ gsub(/\(/, "", $4); print $2 + $4 }'; }

vornel_build() { # project name, dir, label
  local start end status=0
  start=$(now_ms)
  (cd "$2" && env VORNEL_LOG= "$vornel" build) >"$tmp/out.log" 2>&1 || status=$?
  end=$(now_ms)
  if [ $status = 0 ]; then
    row "$1" "vornel build ($3)" "$(built_modules "$tmp/out.log")" $((end - start))
  else
    printf '%-10s %-36s failed: %s\n' "$1" "vornel build ($3)" "$(tail -n 1 "$tmp/out.log")"
  fi
}

for p in three:src/index.js app:src/main.tsx; do
  name="${p%%:*}" entry="${p#*:}" dir="$tmp/${p%%:*}"
  # The engine alone, in process (three builds each; the mean).
  VORNEL_BENCH_PROJECTS="$name=$dir" "$bench" --benchmark_filter=build_modules --benchmark_format=json 2>/dev/null |
    node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{for(const b of JSON.parse(s).benchmarks){
      if(b.error_occurred){console.log(`${b.name}\tfailed: ${b.error_message}`);continue}
      const kind=b.name.split("/")[2];console.log(`${kind}\t${b.modules}\t${Math.round(b.real_time)}`)}})' |
    while IFS=$'\t' read -r kind modules ms; do
      case "$modules" in failed*) printf '%-10s %-36s %s\n' "$name" "engine build_modules ($kind)" "$modules" ;;
        *) row "$name" "engine build_modules ($kind)" "$modules" "$ms" ;; esac
    done
  rm -rf "$dir/node_modules/.vornel-cache" "$dir/dist"
  vornel_build "$name" "$dir" cold
  vornel_build "$name" "$dir" "warm, cache on"
  node "$here/bench/engine/peers.mjs" "$corpus" "$dir" "$entry" |
    while IFS=$'\t' read -r tool modules ms; do row "$name" "$tool" "$modules" "$ms"; done
done

# The engine's import scan next to a bare parse of the same sources (three/src).
"$bench" --benchmark_filter=imports --benchmark_format=json 2>/dev/null |
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{for(const b of JSON.parse(s).benchmarks)
    console.log(`${b.name.replace("BM_imports_","imports: ").padEnd(47)} ${(b.bytes_per_second/1e6).toFixed(0).padStart(8)} MB/s`)})'
