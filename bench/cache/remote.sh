#!/usr/bin/env bash
# Cold builds with a remote cache: three.js's src tree with one entry that
# re-exports src/Three.js (387 modules, source maps off), built with no
# remote store, against an empty local store (every look-up misses, every
# module is stored), and against that store once filled (every module comes
# from it). The local build cache and the output are removed before each
# build. The store is bench/cache/store_server.mjs on 127.0.0.1 (node).
# Usage: remote.sh [vornel binary ...]   (default build/bench/bin/vornel)
# Each round builds every case with every binary, in turn; figures are the
# medians of BENCH_RUNS rounds (default 5), wall time in ms.
# BENCH_STORE_WARMUP=N sends the store N requests (half of them uploads) on
# names outside the cache each time it starts, so that the builds do not
# meet a server still running its first requests (node compiles its code as
# it goes); the store stays empty for the builds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
[ -d "$corpus/node_modules/three/src" ] || { echo "remote.sh: three is not installed (scripts/setup --test)" >&2; exit 1; }
command -v node >/dev/null || { echo "remote.sh: node is needed for the store server" >&2; exit 1; }
command -v curl >/dev/null || { echo "remote.sh: curl is needed for the remote cache" >&2; exit 1; }
binaries=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=("$here/build/bench/bin/vornel")
for i in "${!binaries[@]}"; do
  [ -x "${binaries[$i]}" ] || { echo "remote.sh: ${binaries[$i]} is not built" >&2; exit 1; }
  binaries[$i]="$(cd "$(dirname "${binaries[$i]}")" && pwd)/$(basename "${binaries[$i]}")"
done
runs="${BENCH_RUNS:-5}"

tmp="$(mktemp -d)"
trap 'stop_server; rm -rf "$tmp"' EXIT

project="$tmp/three"
mkdir -p "$project/src"
cp -r "$corpus/node_modules/three/src" "$project/src/three"
echo "export * from './three/Three.js';" >"$project/src/index.js"
config() { # endpoint (empty for none)
  local remote=""
  [ -z "$1" ] || remote=", \"cache\": {\"remote\": {\"enabled\": true, \"backend\": \"http\", \"endpoint\": \"$1\"}}"
  printf '{"entry": ["src/index.js"], "out_dir": "dist", "source_maps": false, "extensions": [".js", ".mjs", ".json"]%s}\n' \
    "$remote" >"$project/vornel.json"
}
# Starts an empty store; sets $server (its process) and $endpoint.
start_server() {
  rm -f "$tmp/port"
  node "$here/bench/cache/store_server.mjs" >"$tmp/port" 2>>"$tmp/store.log" &
  server=$!
  for _ in $(seq 600); do [ -s "$tmp/port" ] && break; sleep 0.05; done
  [ -s "$tmp/port" ] || { echo "remote.sh: the store server did not start" >&2; exit 1; }
  endpoint="http://127.0.0.1:$(cat "$tmp/port")"
}

warm_store() {
  local n="${BENCH_STORE_WARMUP:-0}" i
  [ "$n" -gt 0 ] || return 0
  head -c 4096 /dev/zero >"$tmp/warm.body"
  {
    echo "parallel-max = 8"
    for i in $(seq "$n"); do
      [ "$i" -eq 1 ] || echo next
      echo "url = \"$endpoint/warm/$((i % 64))\""
      echo 'output = "/dev/null"'
      if [ $((i % 2)) -eq 0 ]; then
        echo 'request = PUT'
        echo "data-binary = \"@$tmp/warm.body\""
      fi
    done
  } >"$tmp/warm.cfg"
  NO_PROXY=127.0.0.1 no_proxy=127.0.0.1 curl -s --no-progress-meter --parallel -K "$tmp/warm.cfg" >/dev/null 2>&1 || true
}

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "-"; else print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
build() { # key, binary
  rm -rf "$project/dist" "$project/node_modules"
  local start end
  start=$(now_ns)
  if (cd "$project" && NO_PROXY=127.0.0.1 no_proxy=127.0.0.1 VORNEL_LOG=warn "$2" build >"$tmp/out.log" 2>&1); then
    end=$(now_ns)
    echo $(((end - start) / 1000000)) >>"$tmp/$1.ms"
    sed 's/\x1b\[[0-9;]*m//g' "$tmp/out.log" | grep -o 'Built [0-9]* modules ([0-9]* cached)' | tail -n 1 >"$tmp/$1.summary" || true
  else
    echo "$1 failed: $(tail -n 3 "$tmp/out.log" | tr '\n' ' ')" >>"$tmp/failures"
  fi
}

for round in $(seq "$runs"); do
  for i in "${!binaries[@]}"; do
    b="${binaries[$i]}"
    config ""
    build "$i.none" "$b"
    start_server
    warm_store
    config "$endpoint"
    build "$i.empty" "$b"
    build "$i.filled" "$b"
    stop_server
  done
done

ms() { [ -f "$tmp/$1.ms" ] && median <"$tmp/$1.ms" || echo "-"; }
printf '%-40s %10s %12s %12s %8s\n' "binary" "no store" "empty store" "filled" "empty/none"
for i in "${!binaries[@]}"; do
  none=$(ms "$i.none") empty=$(ms "$i.empty") filled=$(ms "$i.filled")
  ratio=$(awk -v a="$empty" -v b="$none" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }')
  printf '%-40s %10s %12s %12s %8s\n' "${binaries[$i]}" "$none" "$empty" "$filled" "$ratio"
  for c in none empty filled; do
    [ -f "$tmp/$i.$c.summary" ] && echo "  $c: $(cat "$tmp/$i.$c.summary")"
  done
done
echo "(ms, median of $runs; $(nproc) cores; $(curl --version | head -n 1 | cut -d' ' -f1-2); store warm-up: ${BENCH_STORE_WARMUP:-0} requests)"
[ ! -f "$tmp/failures" ] || { cat "$tmp/failures" >&2; exit 1; }
