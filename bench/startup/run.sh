#!/usr/bin/env bash
# Start-up time of the commands that only print: `vornel --version` and
# `vornel build --help`, next to `esbuild --version` when the corpus has it,
# and /bin/true (the floor: what starting any process costs here). The
# commands take turns, BENCH_RUNS rounds (default 21); the median and the
# fastest run of each are printed in milliseconds, with the median's ratio to
# the floor's and to esbuild's (the ratios hold better than the times on a
# loaded machine). BENCH_CPU=N runs every command on that one core (taskset).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
need_built "$vornel"
runs="${BENCH_RUNS:-21}"
esbuild="$here/.cache/corpus/node_modules/.bin/esbuild"

labels=("/bin/true (floor)" "vornel --version" "vornel build --help")
commands=("/bin/true" "$vornel --version" "$vornel build --help")
if [ -x "$esbuild" ]; then
  labels+=("esbuild --version")
  commands+=("$esbuild --version")
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for i in "${!commands[@]}"; do
  ${commands[$i]} >/dev/null 2>&1 || { echo "run.sh: ${labels[$i]} failed" >&2; exit 1; }
  : > "$tmp/$i"
done

pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")
now_ns() { date +%s%N; }
for ((r = 0; r < runs; r++)); do
  for i in "${!commands[@]}"; do
    start=$(now_ns)
    "${pin[@]}" ${commands[$i]} >/dev/null 2>&1
    end=$(now_ns)
    echo $(((end - start) / 1000)) >> "$tmp/$i"
  done
done

median() { sort -n "$1" | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
fastest() { sort -n "$1" | head -1; }
floor="$(median "$tmp/0")"
peer=""
[ -x "$esbuild" ] && peer="$(median "$tmp/$((${#commands[@]} - 1))")"
for i in "${!commands[@]}"; do
  m="$(median "$tmp/$i")"
  awk -v label="${labels[$i]}" -v m="$m" -v f="$(fastest "$tmp/$i")" -v floor="$floor" -v peer="$peer" -v runs="$runs" 'BEGIN {
    line = sprintf("%-22s median %6.1f ms   fastest %6.1f ms   %5.2fx the floor", label, m / 1000, f / 1000, m / floor)
    if (peer != "") line = line sprintf("   %5.2fx esbuild", m / peer)
    print line sprintf("   (%d runs)", runs) }'
done
