#!/usr/bin/env bash
# The JS toolchain next to its npm peers, in two tables:
#  - parse / parse + print throughput (MB/s, one thread) on three/src and typescript.js, with oxc-parser
#    and esbuild; plus the arena size per MB of source;
#  - the whole production script transform (MB/s, one thread and 8 threads) on three/src ×10 and the
#    TanStack TypeScript/TSX sources ×10, with oxc-transform and esbuild's transform;
#  - typescript.js through the transform with source maps (one thread, median of 7 runs, ms) next to
#    oxc-transform with `sourcemap: true`, measured in the same run;
#  - the side-by-side figures (below), then the minified sizes.
# `run.sh side` prints the side-by-side figures only.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
bench="$build/bench/js/bench_js"
[ "${1:-}" = side ] || [ -x "$bench" ] || { echo "bench_js not built (run scripts/bench)" >&2; exit 1; }
for peer in oxc-parser oxc-transform esbuild; do
  [ -d "$corpus/node_modules/$peer" ] || { echo "npm peer $peer missing (run scripts/setup --test)" >&2; exit 1; }
done
ours="$(mktemp)"
trap 'rm -f "$ours"' EXIT
only_side=""
[ "${1:-}" = side ] && only_side=1
if [ -z "$only_side" ]; then
"$bench" --benchmark_format=json --benchmark_min_time=2 2>/dev/null > "$ours"

printf '%-11s %-28s %8s %14s\n' input tool "MB/s" "arena MB/MB"
node -e 'for (const b of JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).benchmarks) {
  const m = b.name.match(/^BM_(parse(?:_print|_minify)?)_(\w+)$/);
  if (!m) continue;
  const tool = { parse: "vornel (parse)", parse_print: "vornel (parse + print)", parse_minify: "vornel (parse + minify)" }[m[1]];
  console.log(m[2].padEnd(11) + " " + tool.padEnd(28) + " " + (b.bytes_per_second / 1e6).toFixed(1).padStart(8) + " " +
              (b.arena_MB_per_MB || 0).toFixed(2).padStart(14));
}' "$ours"
node "$here/bench/js/peers.mjs" "$corpus" parse | awk -F'\t' '{printf "%-11s %-28s %8s %14s\n", $1, $2, $4, "-"}'

echo
printf '%-11s %-32s %10s %10s\n' input "transform (production)" "1 thread" "8 threads"
node "$here/bench/js/peers.mjs" "$corpus" transform | node -e '
const rows = new Map();
const put = (set, tool, threads, mbs) => {
  const k = set + "\t" + tool;
  if (!rows.has(k)) rows.set(k, { set, tool });
  rows.get(k)[threads] = mbs;
};
for (const b of JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).benchmarks) {
  const m = b.name.match(/^BM_transform_(\w+)\/(\d+)/);
  if (m) put(m[1], "vornel transform_script", m[2], b.bytes_per_second / 1e6);
}
for (const line of require("fs").readFileSync(0, "utf8").split("\n").filter(Boolean)) {
  const [set, tool, threads, mbs] = line.split("\t");
  put(set, tool, threads, Number(mbs));
}
const sorted = [...rows.values()].sort((a, b) => a.set.localeCompare(b.set, "en") * -1);
for (const r of sorted)
  console.log(r.set.padEnd(11) + " " + r.tool.padEnd(32) + " " + (r[1] ?? 0).toFixed(1).padStart(10) + " " +
              (r[8] ?? 0).toFixed(1).padStart(10));
' "$ours"

echo
printf '%-11s %-32s %10s\n' input "transform with maps" "median ms"
"$bench" --benchmark_filter=BM_transform_maps_typescript --benchmark_repetitions=7 \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null | node -e '
for (const b of JSON.parse(require("fs").readFileSync(0, "utf8")).benchmarks)
  if (b.aggregate_name === "median") console.log("typescript  " + "vornel transform_script".padEnd(32) + " " + b.real_time.toFixed(1).padStart(10));'
node "$here/bench/js/peers.mjs" "$corpus" maps | awk -F'\t' '{printf "%-11s %-32s %10s\n", $1, $2, $4}'
fi

# Side by side from one run: each figure measured in turn for vornel and its peer, rounds interleaved,
# medians of 7. BENCH_CPU=N runs both on that one core (taskset), so that the ratio is not the load's;
# BENCH_CLOCK=cpu measures each run's CPU time (every thread's, node's collector too) instead of the
# wall clock's, which on a busy machine also counts the waits for the core. BENCH_BASELINE=<another
# js_side_by_side> adds its times, measured in the same rounds, for a before and after.
side="$build/bench/js/js_side_by_side"
peer="node $here/bench/js/side_by_side.mjs"
rounds=7
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# side_by_side_ms <label> <vornel command> <peer command>: the two medians and their ratio.
baseline="${BENCH_BASELINE:-}"
side_by_side_ms() {
  local label="$1" ours="$2" theirs="$3" a b c
  : > "$tmp/a"; : > "$tmp/b"; : > "$tmp/c"
  for _ in $(seq "$rounds"); do
    "${pin[@]}" $ours >> "$tmp/a"
    "${pin[@]}" $theirs >> "$tmp/b"
    [ -z "$baseline" ] || "${pin[@]}" "$baseline" ${ours#"$side"} >> "$tmp/c"
  done
  a="$(median < "$tmp/a")"; b="$(median < "$tmp/b")"
  printf '%-44s %10s %10s %8s' "$label" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')"
  if [ -n "$baseline" ]; then
    c="$(median < "$tmp/c")"
    printf ' %10s %8s' "$c" "$(awk -v c="$c" -v b="$b" 'BEGIN {printf "%.2f", c / b}')"
  fi
  printf '\n'
}
tmp="$(mktemp -d)"
trap 'rm -f "$ours"; rm -rf "$tmp"' EXIT
"$side" env-module "$tmp/env.js"
echo
clock="wall"
[ "${BENCH_CLOCK:-}" = cpu ] && clock="CPU"
printf '%-44s %10s %10s %8s' "median $clock ms of $rounds, interleaved" vornel peer ratio
[ -z "$baseline" ] || printf ' %10s %8s' baseline ratio
printf '\n'

side_by_side_ms "4,000-reference module, maps (oxc-transform)" "$side env-map $tmp/env.js maps" "$peer $corpus env-map $tmp/env.js maps"
side_by_side_ms "4,000-reference module, no maps" "$side env-map $tmp/env.js nomaps" "$peer $corpus env-map $tmp/env.js nomaps"
echo "(vornel's map cost on that module: maps / no maps of the two vornel lines)"
side_by_side_ms "three/src, transform with maps" "$side transform-maps $corpus/node_modules/three/src" \
  "$peer $corpus transform-maps $corpus/node_modules/three/src"
side_by_side_ms "typescript.js, transform with maps" "$side transform-maps $corpus/node_modules/typescript/lib/typescript.js" \
  "$peer $corpus transform-maps $corpus/node_modules/typescript/lib/typescript.js"

if [ -z "$only_side" ]; then
  echo
  VORNEL_BENCH_BUILD="$build" "$here/bench/js/minify_sizes.sh"
fi
