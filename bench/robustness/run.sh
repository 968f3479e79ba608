#!/usr/bin/env bash
# Hostile input and slow clients, timed: `vornel build` of one module nested or
# chained 10^4, 10^5 and 10^6 levels deep (wall time and peak memory of each,
# to show how they grow with the depth), of a page of 10^4 to 1.6x10^5
# comments, and the preview server's memory while
# 40 clients hold a 50 MB download open without reading it.
# VORNEL: the binary (default build/release/bin/vornel).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
vornel="${VORNEL:-$here/build/release/bin/vornel}"
[ -x "$vornel" ] || { echo "run.sh: $vornel is not built" >&2; exit 1; }
tmp="$(mktemp -d)"
trap 'stop_server; rm -rf "$tmp"' EXIT

gen() { # construct depth -> module text
  python3 - "$1" "$2" <<'PY'
import sys
c, n = sys.argv[1], int(sys.argv[2])
if c == "exponents": print("export default " + "1**" * n + "1;")
elif c == "new": print("class X {}\nexport default " + "new " * n + "X;")
elif c == "class-heritage": print("export default " + "class extends " * n + "Object" + "{}" * n + ";")
elif c == "parentheses": print("export default " + "(" * n + "1" + ")" * n + ";")
elif c == "sums": print("export default 1" + " + 1" * n + ";")
elif c == "members": print("const a = {};\nexport default a" + ".b" * n + ";")
elif c == "arrays": print("export default " + "[" * n + "]" * n + ";")
elif c == "functions": print("export default " + "function f() { " * n + "}" * n + ";")
elif c == "templates": print("export default " + "`${" * n + "1" + "}`" * n + ";")
PY
}

# Builds the project in $1 and prints its line: $2 (what) $3 (size), seconds, peak MB, result.
timed_build() {
  local p="$1" rc secs kb result
  set +e
  (cd "$p" && exec /usr/bin/time -f "%e %M" -o "$p/time.txt" timeout 600 "$vornel" build >"$p/out.txt" 2>&1 </dev/null)
  rc=$?
  set -e
  read -r secs kb < <(tail -n 1 "$p/time.txt") || { secs=?; kb=0; }
  if [ $rc = 0 ]; then result=built
  elif grep -q "Nesting is too deep" "$p/out.txt"; then result="nesting error"
  elif [ $rc = 124 ]; then result="timed out"
  else result="exit $rc"; fi
  printf '%-16s %8s %10s %10s %s\n' "$2" "$3" "$secs" "$((kb / 1024))" "$result"
}

printf '%-16s %8s %10s %10s %s\n' construct depth seconds "peak MB" result
for c in exponents new class-heritage parentheses arrays functions templates sums members; do
  for n in 10000 100000 1000000; do
    p="$tmp/$c-$n"
    mkdir -p "$p/src"
    gen "$c" "$n" > "$p/src/main.js"
    printf '{"entry": ["src/main.js"], "out_dir": "dist", "cache": {"enabled": false}}\n' > "$p/vornel.json"
    timed_build "$p" "$c" "$n"
  done
done

# A page of many comments before its module script: each page scan reads the page once.
for n in 10000 40000 160000; do
  p="$tmp/comments-$n"
  mkdir -p "$p/src"
  echo 'export default 1;' > "$p/src/main.js"
  { printf '<!doctype html><body>'; for _ in $(seq "$n"); do printf '<!-- c -->'; done
    printf '<script type="module" src="/src/main.js"></script></body>\n'; } > "$p/index.html"
  printf '{"entry": ["src/main.js"], "out_dir": "dist", "html_entry": "index.html", "cache": {"enabled": false}}\n' > "$p/vornel.json"
  timed_build "$p" page-comments "$n"
done

# Preview: 40 clients that ask for a 50 MB file and read 64 KiB of it.
p="$tmp/preview"
mkdir -p "$p/dist"
head -c 50000000 /dev/urandom > "$p/dist/big.bin"
echo '<p>hi</p>' > "$p/dist/index.html"
printf '{"entry": ["src/main.js"], "out_dir": "dist"}\n' > "$p/vornel.json"
port="$(free_port)"
(cd "$p" && exec "$vornel" preview --port "$port" >/dev/null 2>&1) &
server=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
node - "$port" "$server" <<'JS'
const net = require("net");
const [port, pid] = process.argv.slice(2);
const rss = () => Number(require("fs").readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/)[1]) / 1024;
const before = rss();
const sockets = [];
let heads = 0;
for (let i = 0; i < 40; i++) {
  const s = net.connect(Number(port), "127.0.0.1", () => s.write("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  s.once("data", () => { s.pause(); heads++; });
  sockets.push(s);
}
const started = Date.now();
const wait = setInterval(() => {
  if (heads < 40 && Date.now() - started < 60000) return;
  clearInterval(wait);
  setTimeout(() => {
    console.log(`preview: 40 clients holding a 50 MB download: server RSS ${before.toFixed(0)} MB idle, ${rss().toFixed(0)} MB with the clients`);
    for (const s of sockets) s.destroy();
    process.exit(0);
  }, 2000);
}, 100);
JS
stop_server
