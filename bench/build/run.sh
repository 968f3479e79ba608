#!/usr/bin/env bash
# `vornel build` of ten copies of three.js's src tree with the ten Three.js
# files as the entries: a cold build (no cache, no output), a warm build
# (cache on, nothing changed) and a build after one changed file, next to
# esbuild bundling the same ten entries in the same run. The two sides do
# different work: vornel writes one output file (and one source map) per
# module, esbuild bundles, minifies and splits the ten entries into chunks.
# Both write external source maps. Every figure is the median of BENCH_RUNS
# runs (default 5); a warm and a one-changed run each follow a build of the
# same state, so each measures one step. BENCH_INDEX=1 also times the variant
# with one entry that re-exports the ten copies.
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
if [ -x "$here/bench/projects/three_x10.sh" ]; then
  "$here/bench/projects/three_x10.sh" "$project" "$corpus" >/dev/null
else
  mkdir -p "$project/src"
  : > "$project/src/index.js"
  for i in $(seq 0 9); do
    cp -r "$corpus/node_modules/three/src" "$project/src/three$i"
    echo "export * as three$i from './three$i/Three.js';" >> "$project/src/index.js"
  done
fi
entries=()
for i in $(seq 0 9); do entries+=("src/three$i/Three.js"); done
config() { # entries as a JSON list
  printf '{"entry": %s, "out_dir": "dist", "source_maps": true}\n' "$1" > "$project/vornel.json"
}
json_entries="[$(printf '"%s",' "${entries[@]}" | sed 's/,$//')]"

runs="${BENCH_RUNS:-5}"
now_ms() { date +%s%3N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}'; }
# Runs the command once, prints its wall time in ms (or "failed").
time_once() {
  local start end status=0
  start=$(now_ms)
  "$@" >"$tmp/out.log" 2>&1 || status=$?
  end=$(now_ms)
  if [ $status = 0 ]; then echo $((end - start)); else echo failed; fi
}
report() { # label, times...
  local label="$1"
  shift
  if printf '%s\n' "$@" | grep -q failed; then
    printf '%-40s   failed (%s)\n' "$label" "$(tail -n 1 "$tmp/out.log")"
  else
    printf '%-40s %8d ms   (median of %d: %s)\n' "$label" "$(printf '%s\n' "$@" | median)" $# "$*"
  fi
}
# The summary line of the last vornel build ("Built N modules (M cached) in T ms").
summary() { sed 's/\x1b\[[0-9;]*m//g' "$tmp/out.log" | grep -o 'Built [0-9]* modules ([0-9]* cached)' | tail -n 1 || true; }

vornel_runs() { # label suffix
  cd "$project"
  local cold=() warm=() changed=() t
  cp src/three0/math/Vector3.js "$tmp/Vector3.js"
  for _ in $(seq "$runs"); do
    rm -rf node_modules/.vornel-cache dist
    cold+=("$(time_once env VORNEL_LOG= "$vornel" build)")
  done
  report "vornel build, cold$1" "${cold[@]}"
  echo "    $(summary); $(find dist -name '*.js' | wc -l) files written"
  for _ in $(seq "$runs"); do
    warm+=("$(time_once env VORNEL_LOG= "$vornel" build)")
  done
  report "vornel build, warm (cache on)$1" "${warm[@]}"
  echo "    $(summary)"
  for i in $(seq "$runs"); do
    cp "$tmp/Vector3.js" src/three0/math/Vector3.js
    echo "// changed $i" >> src/three0/math/Vector3.js
    changed+=("$(time_once env VORNEL_LOG= "$vornel" build)")
  done
  report "vornel build, one file changed$1" "${changed[@]}"
  echo "    $(summary)"
  cp "$tmp/Vector3.js" src/three0/math/Vector3.js
}

echo "three.js src x10: $(find "$project/src" -name '*.js' | wc -l) files, $(du -sh "$project/src" | cut -f1)"
echo "machine: $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')), load $(cut -d' ' -f1-3 /proc/loadavg)"
config "$json_entries"
vornel_runs ""

esbuild="$corpus/node_modules/.bin/esbuild"
if [ -x "$esbuild" ]; then
  echo "esbuild $("$esbuild" --version)"
  cd "$project"
  times=()
  for _ in $(seq "$runs"); do
    rm -rf "$tmp/esbuild-out"
    times+=("$(time_once "$esbuild" "${entries[@]}" --bundle --minify --splitting --sourcemap --format=esm \
      --outdir="$tmp/esbuild-out" --log-level=error)")
  done
  report "esbuild --bundle --minify --splitting" "${times[@]}"
  echo "    $(find "$tmp/esbuild-out" -name '*.js' | wc -l) files written"
else
  echo "esbuild is not installed (scripts/setup --test)"
fi

if [ "${BENCH_INDEX:-0}" = 1 ]; then
  echo "one entry re-exporting the ten copies:"
  config '["src/index.js"]'
  vornel_runs " (index)"
  if [ -x "$esbuild" ]; then
    cd "$project"
    times=()
    for _ in $(seq "$runs"); do
      rm -rf "$tmp/esbuild-out"
      times+=("$(time_once "$esbuild" src/index.js --bundle --minify --splitting --sourcemap --format=esm \
        --outdir="$tmp/esbuild-out" --log-level=error)")
    done
    report "esbuild --bundle --minify (index)" "${times[@]}"
  fi
fi
