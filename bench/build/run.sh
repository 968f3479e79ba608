#!/usr/bin/env bash
# Whole builds side by side: `vornel build` cold (no cache, no output), warm
# (nothing changed since the build before) and with one file changed, next
# to esbuild (bundle, minify, split) and `vite build` of the same entries, on
#   three   - ten copies of three.js's src tree, the ten Three.js files as the
#             entries, source maps on (bench/projects/three_x10.sh)
#   app     - the generated React + TypeScript app of 5,000 modules
#             (bench/engine/gen_app.mjs), source maps off
# Usage: run.sh [three|app|all]   (default all)
# Each round runs every command once, in turn, so that a change in the
# machine's load falls on all of them alike; every figure is the median of
# BENCH_RUNS rounds (default 5): wall time and peak resident memory. A warm
# and a one-changed build each follow a build of the same state, so each
# measures one step. The tools do different work: vornel writes one output
# file per module, esbuild and Vite bundle into chunks.
# vite comes from VORNEL_BENCH_VITE (a directory holding node_modules/vite),
# else from the corpus; without it that column is left out.
# VORNEL_BENCH_BASELINE names another vornel binary (an earlier build, copied
# aside with the libraries beside it): each round then runs its cold, warm and
# one-changed builds too, right before or after this build's (the order turns
# every round), and the table gives both with their ratios.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
need_built "$vornel"
[ -d "$corpus/node_modules/three/src" ] || { echo "run.sh: three is not installed (scripts/setup --test)" >&2; exit 1; }
esbuild="$corpus/node_modules/.bin/esbuild"
vite=""
for d in "${VORNEL_BENCH_VITE:-}" "$corpus"; do
  if [ -n "$d" ] && [ -f "$d/node_modules/vite/bin/vite.js" ]; then vite="$d/node_modules/vite/bin/vite.js"; break; fi
done
baseline="${VORNEL_BENCH_BASELINE:-}"
[ -z "$baseline" ] || need_built "$baseline"
which="${1:-all}"
runs="${BENCH_RUNS:-5}"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "-"; else print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
# Runs a command once; appends its wall time (ms) to $tmp/<key>.ms and its
# peak resident memory (MB) to $tmp/<key>.mb, or notes the failure.
measure() { # key, command...
  local key="$1" start end status=0
  shift
  start=$(now_ns)
  /usr/bin/time -f '%M' -o "$tmp/rss" "$@" >"$tmp/out.log" 2>&1 || status=$?
  end=$(now_ns)
  if [ $status = 0 ]; then
    echo $(((end - start) / 1000000)) >>"$tmp/$key.ms"
    echo $(($(tail -n 1 "$tmp/rss") / 1024)) >>"$tmp/$key.mb"
  else
    echo "$key failed: $(tail -n 3 "$tmp/out.log" | tr '\n' ' ')" >>"$tmp/failures"
  fi
  if [ "${key%%.*}" = vornel ] || [ "${key%%.*}" = baseline ]; then
    sed 's/\x1b\[[0-9;]*m//g' "$tmp/out.log" | grep -o 'Built [0-9]* modules ([0-9]* cached)' | tail -n 1 >"$tmp/$key.summary" || true
  fi
}
ms() { [ -f "$tmp/$1.ms" ] && median <"$tmp/$1.ms" || echo "-"; }
mb() { [ -f "$tmp/$1.mb" ] && median <"$tmp/$1.mb" || echo "-"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }

# The Vite configuration of a project: the same entries, kept whole.
vite_config() { # project dir, out dir, sourcemap (true/false), entries...
  local dir="$1" out="$2" maps="$3" input=""
  shift 3
  for e in "$@"; do input="$input\"$(basename "$(dirname "$e")")_$(basename "$e" | sed 's/\..*//')\": \"$dir/$e\","; done
  cat >"$tmp/vite.config.mjs" <<EOF
const options = { input: { ${input%,} }, preserveEntrySignatures: "strict" };
export default {
  root: "$dir", logLevel: "error", configFile: false,
  build: { outDir: "$out", emptyOutDir: true, sourcemap: $maps, minify: true, reportCompressedSize: false,
           rolldownOptions: options },
};
EOF
}

bench_project() { # name, dir, changed file, sourcemap, entries...
  local name="$1" dir="$2" changed="$3" maps="$4"
  shift 4
  local entries=("$@")
  rm -f "$tmp"/*.ms "$tmp"/*.mb "$tmp"/*.summary "$tmp/failures"
  cp "$dir/$changed" "$tmp/changed.orig"
  local esbuild_maps=()
  [ "$maps" = true ] && esbuild_maps=(--sourcemap)
  [ -n "$vite" ] && vite_config "$dir" "$tmp/vite-out" "$maps" "${entries[@]}"
  cd "$dir"
  vornel_steps() { # key, binary, round
    rm -rf node_modules/.vornel-cache dist
    cp "$tmp/changed.orig" "$changed"
    measure "$1.cold" env -u VORNEL_LOG "$2" build
    measure "$1.warm" env -u VORNEL_LOG "$2" build
    echo "// changed $3" >>"$changed"
    measure "$1.changed" env -u VORNEL_LOG "$2" build
  }
  for round in $(seq "$runs"); do
    if [ -n "$baseline" ] && [ $((round % 2)) = 1 ]; then vornel_steps baseline "$baseline" "$round"; fi
    vornel_steps vornel "$vornel" "$round"
    if [ -n "$baseline" ] && [ $((round % 2)) = 0 ]; then vornel_steps baseline "$baseline" "$round"; fi
    if [ -x "$esbuild" ]; then
      rm -rf "$tmp/esbuild-out"
      measure esbuild "$esbuild" "${entries[@]}" --bundle --minify --splitting "${esbuild_maps[@]}" --format=esm \
        --jsx=automatic --outdir="$tmp/esbuild-out" --log-level=error
    fi
    if [ -n "$vite" ]; then
      measure vite node "$vite" build --config "$tmp/vite.config.mjs"
    fi
  done
  cp "$tmp/changed.orig" "$changed"

  local cold warm changed_ms es vi
  cold=$(ms vornel.cold) warm=$(ms vornel.warm) changed_ms=$(ms vornel.changed) es=$(ms esbuild) vi=$(ms vite)
  echo
  echo "$name: medians of $runs interleaved rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '  %-34s %10s %14s   %s\n' "" "time" "peak RSS" ""
  printf '  %-34s %7s ms %11s MB   %s\n' "vornel build, cold" "$cold" "$(mb vornel.cold)" "$(cat "$tmp/vornel.cold.summary" 2>/dev/null)"
  printf '  %-34s %7s ms %11s MB   %s\n' "vornel build, warm" "$warm" "$(mb vornel.warm)" "$(cat "$tmp/vornel.warm.summary" 2>/dev/null)"
  printf '  %-34s %7s ms %11s MB   %s\n' "vornel build, one file changed" "$changed_ms" "$(mb vornel.changed)" "$(cat "$tmp/vornel.changed.summary" 2>/dev/null)"
  printf '  %-34s %7s ms %11s MB\n' "esbuild --bundle --minify --splitting" "$es" "$(mb esbuild)"
  printf '  %-34s %7s ms %11s MB\n' "vite build" "$vi" "$(mb vite)"
  echo "  cold / esbuild $(ratio "$cold" "$es")   cold / vite $(ratio "$cold" "$vi")   warm / cold $(ratio "$warm" "$cold")" \
    "  one changed / cold $(ratio "$changed_ms" "$cold")   peak RSS cold / esbuild $(ratio "$(mb vornel.cold)" "$(mb esbuild)")"
  if [ -n "$baseline" ]; then
    local bcold bwarm bchanged
    bcold=$(ms baseline.cold) bwarm=$(ms baseline.warm) bchanged=$(ms baseline.changed)
    printf '  %-34s %7s ms %11s MB   %s\n' "baseline build, cold" "$bcold" "$(mb baseline.cold)" "$(cat "$tmp/baseline.cold.summary" 2>/dev/null)"
    printf '  %-34s %7s ms %11s MB   %s\n' "baseline build, warm" "$bwarm" "$(mb baseline.warm)" "$(cat "$tmp/baseline.warm.summary" 2>/dev/null)"
    printf '  %-34s %7s ms %11s MB   %s\n' "baseline build, one file changed" "$bchanged" "$(mb baseline.changed)" "$(cat "$tmp/baseline.changed.summary" 2>/dev/null)"
    echo "  baseline: cold / esbuild $(ratio "$bcold" "$es")   cold / vite $(ratio "$bcold" "$vi")   warm / cold $(ratio "$bwarm" "$bcold")" \
      "  one changed / cold $(ratio "$bchanged" "$bcold")   peak RSS cold / esbuild $(ratio "$(mb baseline.cold)" "$(mb esbuild)")"
    echo "  this build / baseline: cold $(ratio "$cold" "$bcold")   warm $(ratio "$warm" "$bwarm")   one changed $(ratio "$changed_ms" "$bchanged")"
  fi
  [ -f "$tmp/failures" ] && sed 's/^/  /' "$tmp/failures"
  cd "$here"
}

echo "machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'))"
[ -x "$esbuild" ] && echo "esbuild $("$esbuild" --version)" || echo "esbuild is not installed (scripts/setup --test)"
[ -n "$vite" ] && echo "vite $(node "$vite" --version 2>/dev/null | head -n 1)" ||
  echo "vite is not installed (npm install vite@8 in a directory and set VORNEL_BENCH_VITE to it)"

if [ "$which" = all ] || [ "$which" = three ]; then
  project="$tmp/three"
  "$here/bench/projects/three_x10.sh" "$project" "$corpus" >/dev/null
  entries=()
  for i in $(seq 0 9); do entries+=("src/three$i/Three.js"); done
  printf '{"entry": [%s], "out_dir": "dist", "source_maps": true}\n' \
    "$(printf '"%s",' "${entries[@]}" | sed 's/,$//')" >"$project/vornel.json"
  bench_project "three x10 ($(find "$project/src" -name '*.js' | wc -l) files)" "$project" src/three0/math/Vector3.js true \
    "${entries[@]}"
  rm -rf "$project"
fi
if [ "$which" = all ] || [ "$which" = app ]; then
  project="$tmp/app"
  node "$here/bench/engine/gen_app.mjs" "$project" "${BENCH_APP_MODULES:-5000}" "$corpus/node_modules" >/dev/null
  bench_project "app ${BENCH_APP_MODULES:-5000} (generated React + TypeScript)" "$project" src/features/f0/util1.ts false \
    src/main.tsx
  rm -rf "$project"
fi
