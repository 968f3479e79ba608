# Sourced by the benchmark scripts. Sets
#   here    the repository root
#   build   the benchmark build (VORNEL_BENCH_BUILD, else build/bench)
#   corpus  the npm corpus (.cache/corpus)
#   vornel  the binary of the benchmark build
# and defines need_built, vite_install, dev_app, free_port and stop_server.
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

# dev_app DIR MODULES: the generated React + TypeScript app (bench/engine/gen_app.mjs) of about MODULES
# modules in DIR, set up for `vornel dev`: a page that loads src/main.tsx and a vornel.json naming it.
dev_app() {
  local app="$1"
  node "$here/bench/engine/gen_app.mjs" "$app" "$2" "$corpus/node_modules" >/dev/null
  # The whole node_modules directory as one link: the dev server serves package
  # files only from the project's (canonical) node_modules directory.
  rm -rf "$app/node_modules"
  ln -s "$corpus/node_modules" "$app/node_modules"
  [ -f "$app/index.html" ] || cat > "$app/index.html" <<'EOF'
<!DOCTYPE html>
<html lang="en">
  <head><meta charset="UTF-8" /><title>bench</title></head>
  <body><div id="root"></div><script type="module" src="/src/main.tsx"></script></body>
</html>
EOF
  echo '{"entry":["src/main.tsx"],"framework":"react","html_entry":"index.html"}' > "$app/vornel.json"
}

# free_port: prints a TCP port that is free on 127.0.0.1 at the time of asking.
free_port() { node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})'; }

# stop_server: stops the background server whose process is $server (if any) and waits for it to end.
server=""
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
