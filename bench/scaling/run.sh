#!/usr/bin/env bash
# How `vornel build` grows with its input: each shape at doubling sizes, cold
# (no cache, no records, no output), wall time and peak resident memory, with the ratio of
# each size's time to the one before (about 2 when the cost is linear):
#   imports - one module importing N small modules
#   json    - a .json file of N objects (about 60 bytes each) imported by the entry
#   data    - the same data as a script module (`export default {...}`)
# esbuild bundles the same entry beside each, for scale.
# Usage: run.sh [imports|json|data|all] (default all). BENCH_RUNS rounds
# (default 3), medians; VORNEL_BENCH_BASELINE names another vornel binary
# (copied aside with its libraries) run in each round beside this one.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
vornel="${VORNEL:-$vornel}"
[ -x "$vornel" ] || vornel="$here/build/release/bin/vornel"
need_built "$vornel"
baseline="${VORNEL_BENCH_BASELINE:-}"
[ -z "$baseline" ] || need_built "$baseline"
esbuild="$corpus/node_modules/.bin/esbuild"
which="${1:-all}"
runs="${BENCH_RUNS:-3}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "-"; else print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
measure() { # key, command... (in the project directory)
  local key="$1" start end
  shift
  start=$(date +%s%N)
  if /usr/bin/time -f '%M' -o "$tmp/rss" "$@" >"$tmp/out.log" 2>&1; then
    end=$(date +%s%N)
    echo $(((end - start) / 1000000)) >>"$tmp/$key.ms"
    echo $(($(tail -n 1 "$tmp/rss") / 1024)) >>"$tmp/$key.mb"
  else
    echo "$key failed: $(tail -n 2 "$tmp/out.log" | tr '\n' ' ')" >&2
  fi
}
ms() { [ -f "$tmp/$1.ms" ] && median <"$tmp/$1.ms" || echo "-"; }
mb() { [ -f "$tmp/$1.mb" ] && median <"$tmp/$1.mb" || echo "-"; }

gen() { # shape, size, dir
  python3 - "$1" "$2" "$3" <<'PY'
import json, os, sys
shape, n, d = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(f"{d}/src/m", exist_ok=True)
if shape == "imports":
    with open(f"{d}/src/main.js", "w") as f:
        f.writelines(f"import v{i} from './m/m{i}.js';\n" for i in range(n))
        f.write("console.log(" + "+".join(f"v{i}" for i in range(n)) + ");\n")
    for i in range(n):
        open(f"{d}/src/m/m{i}.js", "w").write(f"export default {i};\n")
else:
    items = [{"id": i, "name": f"item{i}", "v": (i % 97) / 8, "ok": i % 3 == 0} for i in range(n)]
    text = json.dumps({"items": items}, indent=1)
    data = "data.json" if shape == "json" else "data.js"
    open(f"{d}/src/{data}", "w").write(text if shape == "json" else "export default " + text + ";\n")
    open(f"{d}/src/main.js", "w").write(f'import data from "./{data}";\nconsole.log(data.items.length);\n')
open(f"{d}/vornel.json", "w").write('{"entry": ["src/main.js"], "out_dir": "dist"}')
PY
}

shape_sizes() {
  case "$1" in
    imports) echo 2500 5000 10000 20000 ;;
    *) echo 56250 112500 225000 450000 ;;
  esac
}

echo "machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
for shape in imports json data; do
  [ "$which" = all ] || [ "$which" = "$shape" ] || continue
  echo
  echo "$shape: medians of $runs rounds"
  printf '  %8s %12s %10s %6s' size vornel RSS ratio
  [ -n "$baseline" ] && printf ' %12s %10s' baseline RSS
  [ -x "$esbuild" ] && printf ' %12s %10s' esbuild RSS
  echo
  prev=""
  for n in $(shape_sizes "$shape"); do
    dir="$tmp/$shape$n"
    gen "$shape" "$n" "$dir"
    rm -f "$tmp"/*.ms "$tmp"/*.mb
    cd "$dir"
    one() { # key, binary
      rm -rf dist node_modules/.vornel-cache .vornel
      measure "$1" env -u VORNEL_LOG "$2" build
    }
    # The order turns every round: the first build of a round runs slower here.
    for round in $(seq "$runs"); do
      if [ -n "$baseline" ] && [ $((round % 2)) = 1 ]; then one baseline "$baseline"; fi
      one vornel "$vornel"
      if [ -n "$baseline" ] && [ $((round % 2)) = 0 ]; then one baseline "$baseline"; fi
      [ -x "$esbuild" ] && measure esbuild "$esbuild" src/main.js --bundle --minify --outdir="$tmp/es-out" --log-level=error
    done
    cd "$here"
    t=$(ms vornel)
    ratio=$(awk -v a="$t" -v b="$prev" 'BEGIN { if (b == "" || b == "-" || b == 0 || a == "-") print "-"; else printf "%.2f", a / b }')
    printf '  %8s %9s ms %7s MB %6s' "$n" "$t" "$(mb vornel)" "$ratio"
    [ -n "$baseline" ] && printf ' %9s ms %7s MB' "$(ms baseline)" "$(mb baseline)"
    [ -x "$esbuild" ] && printf ' %9s ms %7s MB' "$(ms esbuild)" "$(mb esbuild)"
    echo
    prev="$t"
    rm -rf "$dir"
  done
done
