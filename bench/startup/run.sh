#!/usr/bin/env bash
# Start-up time of the commands that only print: `vornel --version` and
# `vornel build --help`, next to `esbuild --version` when the corpus has it.
# Each command runs BENCH_RUNS times (default 21); the median and the fastest
# run are printed, in milliseconds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
need_built "$vornel"
runs="${BENCH_RUNS:-21}"

now_ns() { date +%s%N; }
timed() { # label, command...
  local label="$1" i start end
  shift
  "$@" >/dev/null 2>&1 || { printf '%-28s   failed\n' "$label"; return; }
  local times=()
  for ((i = 0; i < runs; i++)); do
    start=$(now_ns)
    "$@" >/dev/null 2>&1
    end=$(now_ns)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v label="$label" '
    { t[NR] = $1 }
    END { printf "%-28s median %6.1f ms   fastest %6.1f ms   (%d runs)\n", label, t[int((NR + 1) / 2)] / 1000, t[1] / 1000, NR }'
}

# The floor: what the timing itself costs (two `date` processes around one run).
timed "/bin/true (floor)" /bin/true
timed "vornel --version" "$vornel" --version
timed "vornel build --help" "$vornel" build --help
esbuild="$here/.cache/corpus/node_modules/.bin/esbuild"
[ -x "$esbuild" ] && timed "esbuild --version" "$esbuild" --version
exit 0
