#!/usr/bin/env bash
# Requests per second for one small module from a warm dev server, over
# HTTP/1.1 keep-alive (plain) and over HTTP/2 with many streams (TLS, ALPN
# h2), for `vornel dev` and Vite 8's dev server side by side in one run, both
# with the same self-signed certificate. The load tool is h2load
# (nghttp2-client); Vite 8 is installed into a scratch directory outside the
# repository on first use (VITE_DIR overrides).
# Usage: bench/dev_server/requests.sh [requests = 20000] [http/1.1 clients = 8] [h2 streams = 64]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
requests="${1:-20000}"
clients="${2:-8}"
streams="${3:-64}"
need_built "$vornel"
command -v h2load >/dev/null || { echo "requests.sh: h2load is missing (apt-get install nghttp2-client)" >&2; exit 1; }
vite_dir="${VITE_DIR:-${TMPDIR:-/tmp}/vornel-bench-vite}"
vite_install "$vite_dir"
vite="$vite_dir/node_modules/.bin/vite"

tmp="$(mktemp -d)"
trap 'stop_server; rm -rf "$tmp"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -subj /CN=localhost \
  -days 2 -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
app="$tmp/app"
mkdir -p "$app/src"
cat > "$app/index.html" <<'EOF'
<!DOCTYPE html>
<html><head><meta charset="UTF-8" /><title>bench</title></head>
<body><script type="module" src="/src/main.ts"></script></body></html>
EOF
cat > "$app/src/main.ts" <<'EOF'
import { greet } from './small'
document.body.textContent = greet('bench')
EOF
cat > "$app/src/small.ts" <<'EOF'
export interface Options { loud?: boolean }
export function greet(name: string, options: Options = {}): string {
  const text = `Hello, ${name}!`
  return options.loud ? text.toUpperCase() : text
}
EOF
wait_ready() { # url
  for _ in $(seq 400); do curl -sk -o /dev/null --max-time 5 "$1" && return 0; sleep 0.05; done
  echo "requests.sh: no answer from $1" >&2; return 1
}
# Requests per second and failed requests of one h2load run.
load() { # url h2load-args...
  local url="$1"; shift
  h2load -n "$requests" "$@" -H 'accept-encoding: gzip, deflate, br' "$url" 2>&1 |
    awk '/^finished in/ { rps = $4 } /^requests:/ { failed = $10 + $12 } END { printf "%.0f %d", rps, failed }'
}

start() { # name tls
  local port; port="$(free_port)"
  if [ "$1" = vornel ]; then
    if [ "$2" = tls ]; then
      printf '{"entry":["src/main.ts"],"html_entry":"index.html","https":{"cert":"%s","key":"%s"}}' \
        "$tmp/cert.pem" "$tmp/key.pem" > "$app/vornel.json"
    else
      echo '{"entry":["src/main.ts"],"html_entry":"index.html"}' > "$app/vornel.json"
    fi
    (cd "$app" && exec env VORNEL_LOG=error "$vornel" dev --host 127.0.0.1 --port "$port" >/dev/null 2>&1) &
  else
    if [ "$2" = tls ]; then
      printf "import fs from 'node:fs'\nexport default { server: { https: { cert: fs.readFileSync('%s'), key: fs.readFileSync('%s') } } }\n" \
        "$tmp/cert.pem" "$tmp/key.pem" > "$app/vite.config.mjs"
    else
      echo 'export default {}' > "$app/vite.config.mjs"
    fi
    (cd "$app" && exec node "$vite" --host 127.0.0.1 --port "$port" --strictPort --logLevel silent \
      --config vite.config.mjs >/dev/null 2>&1) &
  fi
  server=$!
  local scheme=http; [ "$2" = tls ] && scheme=https
  origin="$scheme://127.0.0.1:$port"
  wait_ready "$origin/src/small.ts"
  curl -sk -o /dev/null "$origin/src/small.ts"  # warm: the module is transformed once
}

echo "GET /src/small.ts, $requests requests per run; HTTP/1.1: $clients keep-alive connections;"
echo "h2: 1 connection with $streams concurrent streams, and $clients connections x $streams streams"
printf '%-8s %18s %18s %18s\n' server "HTTP/1.1 req/s" "h2 1 conn req/s" "h2 ${clients} conn req/s"
declare -A h1 h2a h2b
for name in vornel vite; do
  start "$name" plain
  read -r h1[$name] f1 <<<"$(load "$origin/src/small.ts" --h1 -c "$clients" -t 2)"
  stop_server
  start "$name" tls
  read -r h2a[$name] f2 <<<"$(load "$origin/src/small.ts" -c 1 -m "$streams")"
  read -r h2b[$name] f3 <<<"$(load "$origin/src/small.ts" -c "$clients" -m "$streams" -t 2)"
  stop_server
  fails=""
  [ "$((f1 + f2 + f3))" -gt 0 ] && fails=" (failed: $f1 / $f2 / $f3)"
  printf '%-8s %18s %18s %18s%s\n' "$name" "${h1[$name]}" "${h2a[$name]}" "${h2b[$name]}" "$fails"
done
node -e "
const r = (a, b) => (a / b).toFixed(2) + 'x';
console.log('vornel / vite: HTTP/1.1 ' + r(${h1[vornel]}, ${h1[vite]}) + ', h2 one connection ' +
  r(${h2a[vornel]}, ${h2a[vite]}) + ', h2 ${clients} connections ' + r(${h2b[vornel]}, ${h2b[vite]}));"
