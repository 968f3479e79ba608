# Sourced by the benchmark scripts. Sets
#   here    the repository root
#   build   the benchmark build (VORNEL_BENCH_BUILD, else build/bench)
#   corpus  the npm corpus (.cache/corpus)
#   vornel  the binary of the benchmark build
# and defines need_built and vite_install.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VORNEL_BENCH_BUILD:-$here/build/bench}"
if [ -d "$build" ]; then build="$(cd "$build" && pwd)"; fi
corpus="$here/.cache/corpus"
vornel="$build/bin/vornel"

# need_built FILE...: stops the script unless every FILE is an executable.
need_built() {
  local f
  for f in "$@"; do
    [ -x "$f" ] || { echo "$(basename "$0"): $f is not built (run scripts/bench)" >&2; exit 1; }
  done
}

# vite_install DIR: installs Vite 8 into DIR unless it is there already.
vite_install() {
  local dir="$1"
  if [ ! -x "$dir/node_modules/.bin/vite" ]; then
    mkdir -p "$dir"
    [ -f "$dir/package.json" ] || echo '{"private":true}' > "$dir/package.json"
    npm install --prefix "$dir" --no-audit --no-fund vite@8 >/dev/null
  fi
}
