#!/usr/bin/env bash
# How `vornel build` grows with its input: each shape at doubling sizes, cold
# (no cache, no records, no output), wall time and peak resident memory, with the ratio of
# each size's time to the one before (about 2 when the cost is linear):
#   imports - one module importing N small modules
#   json    - a .json file of N objects (about 60 bytes each) imported by the entry
#   data    - the same data as a script module (`export default {...}`)
#   css     - one stylesheet of N rule pairs (a rule and a nested selector on it), imported by the entry
#   nest    - one module holding an array nested N deep
#   glob    - one import.meta.glob (eager) matching N small modules
#   chunks  - N dynamic imports, each module importing 8 of 64 shared ones
#   html    - an index.html naming N scripts and N stylesheets
#   vue     - N single-file components (template, script setup, scoped style) imported by the entry
#   svelte  - N Svelte components imported by the entry
# esbuild bundles the same entry beside each shape it reads as it is, for scale: not glob (which it
# leaves as written), html, vue or svelte, nor css (13 s at the smallest size here).
# Usage: run.sh [SHAPE|all] (default all). BENCH_RUNS rounds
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
  python3 - "$1" "$2" "$3" "$corpus/node_modules" <<'PY'
import json, os, sys
shape, n, d = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(f"{d}/src/m", exist_ok=True)
if shape == "imports":
    with open(f"{d}/src/main.js", "w") as f:
        f.writelines(f"import v{i} from './m/m{i}.js';\n" for i in range(n))
        f.write("console.log(" + "+".join(f"v{i}" for i in range(n)) + ");\n")
    for i in range(n):
        open(f"{d}/src/m/m{i}.js", "w").write(f"export default {i};\n")
elif shape == "css":
    with open(f"{d}/src/big.css", "w") as f:
        f.writelines(f".c{i} {{ color: #{i % 4096:03x}; margin: {i % 13}px {i % 7}px; }}\n"
                     f".c{i}:hover > a {{ color: red }}\n" for i in range(n))
    open(f"{d}/src/main.js", "w").write("import './big.css';\nconsole.log(1);\n")
elif shape == "nest":
    open(f"{d}/src/main.js", "w").write("export const a = " + "[" * n + "1" + "]" * n + ";\nconsole.log(a);\n")
elif shape == "glob":
    for i in range(n):
        open(f"{d}/src/m/g{i}.js", "w").write(f"export const v = {i};\n")
    open(f"{d}/src/main.js", "w").write("const all = import.meta.glob('./m/*.js', { eager: true });\n"
                                        "console.log(Object.values(all).reduce((s, m) => s + m.v, 0));\n")
elif shape == "chunks":
    for k in range(64):
        open(f"{d}/src/m/s{k}.js", "w").write(f"export const s{k} = {k};\n")
    for i in range(n):
        shared = [(i * 7 + j * 13) % 64 for j in range(8)]
        open(f"{d}/src/m/c{i}.js", "w").write(
            "".join(f"import {{ s{k} }} from './s{k}.js';\n" for k in shared) +
            f"export default {i} + " + " + ".join(f"s{k}" for k in shared) + ";\n")
    open(f"{d}/src/main.js", "w").write(
        "const all = [" + ",".join(f"() => import('./m/c{i}.js')" for i in range(n)) + "];\n"
        "Promise.all(all.map((f) => f())).then((m) => console.log(m.length));\n")
elif shape == "html":
    for i in range(n):
        open(f"{d}/src/m/p{i}.js", "w").write(f"console.log({i});\n")
        open(f"{d}/src/m/p{i}.css", "w").write(f".p{i} {{ color: red }}\n")
    open(f"{d}/index.html", "w").write(
        "<!doctype html><html><head>" + "".join(f'<link rel="stylesheet" href="/src/m/p{i}.css">' for i in range(n)) +
        "</head><body>" + "".join(f'<script type="module" src="/src/m/p{i}.js"></script>' for i in range(n)) +
        "</body></html>\n")
elif shape in ("vue", "svelte"):
    ext = "vue" if shape == "vue" else "svelte"
    for i in range(n):
        if shape == "vue":
            body = (f"<template><div class=\"c\" @click=\"n++\">{{{{ n }}}} {i}</div></template>\n"
                    f"<script setup>\nimport {{ ref }} from 'vue';\nconst n = ref({i});\n</script>\n"
                    f"<style scoped>.c {{ color: red }}</style>\n")
        else:
            body = (f"<script>\nlet n = $state({i});\n</script>\n"
                    f"<div class=\"c\" onclick={{() => n++}}>{{n}} {i}</div>\n<style>.c {{ color: red }}</style>\n")
        open(f"{d}/src/m/C{i}.{ext}", "w").write(body)
    open(f"{d}/src/main.js", "w").write("".join(f"import C{i} from './m/C{i}.{ext}';\n" for i in range(n)) +
                                        "console.log([" + ",".join(f"C{i}" for i in range(n)) + "].length);\n")
    # The corpus's packages, each linked (node_modules itself stays the project's own, for its cache).
    os.makedirs(f"{d}/node_modules", exist_ok=True)
    for name in os.listdir(sys.argv[4]):
        if not name.startswith("."):
            os.symlink(f"{sys.argv[4]}/{name}", f"{d}/node_modules/{name}")
else:
    items = [{"id": i, "name": f"item{i}", "v": (i % 97) / 8, "ok": i % 3 == 0} for i in range(n)]
    text = json.dumps({"items": items}, indent=1)
    data = "data.json" if shape == "json" else "data.js"
    open(f"{d}/src/{data}", "w").write(text if shape == "json" else "export default " + text + ";\n")
    open(f"{d}/src/main.js", "w").write(f'import data from "./{data}";\nconsole.log(data.items.length);\n')
if shape == "html":
    open(f"{d}/vornel.json", "w").write('{"out_dir": "dist"}')
else:
    open(f"{d}/vornel.json", "w").write('{"entry": ["src/main.js"], "out_dir": "dist"}')
PY
}

shape_sizes() {
  case "$1" in
    imports | glob) echo 2500 5000 10000 20000 ;;
    css) echo 25000 50000 100000 200000 ;;
    nest) echo 12500 25000 50000 100000 ;;
    chunks | html) echo 500 1000 2000 4000 ;;
    vue | svelte) echo 250 500 1000 2000 ;;
    *) echo 56250 112500 225000 450000 ;;
  esac
}
# Shapes esbuild reads as they are.
esbuild_reads() { case "$1" in css | glob | html | vue | svelte) return 1 ;; *) return 0 ;; esac; }

echo "machine: $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
for shape in imports json data css nest glob chunks html vue svelte; do
  [ "$which" = all ] || [ "$which" = "$shape" ] || continue
  echo
  echo "$shape: medians of $runs rounds"
  printf '  %8s %12s %10s %6s' size vornel RSS ratio
  [ -n "$baseline" ] && printf ' %12s %10s' baseline RSS
  [ -x "$esbuild" ] && esbuild_reads "$shape" && printf ' %12s %10s' esbuild RSS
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
      if [ -x "$esbuild" ] && esbuild_reads "$shape"; then
        split=(); [ "$shape" = chunks ] && split=(--splitting --format=esm)
        measure esbuild "$esbuild" src/main.js --bundle --minify "${split[@]}" --outdir="$tmp/es-out" --log-level=error
      fi
    done
    cd "$here"
    t=$(ms vornel)
    ratio=$(awk -v a="$t" -v b="$prev" 'BEGIN { if (b == "" || b == "-" || b == 0 || a == "-") print "-"; else printf "%.2f", a / b }')
    printf '  %8s %9s ms %7s MB %6s' "$n" "$t" "$(mb vornel)" "$ratio"
    [ -n "$baseline" ] && printf ' %9s ms %7s MB' "$(ms baseline)" "$(mb baseline)"
    [ -x "$esbuild" ] && esbuild_reads "$shape" && printf ' %9s ms %7s MB' "$(ms esbuild)" "$(mb esbuild)"
    echo
    prev="$t"
    rm -rf "$dir"
  done
done
