#!/usr/bin/env bash
# First full page load of `vornel dev` on a generated React + TypeScript app
# of about 1,000 modules (every module requested, as the browser does) and the
# server's peak resident memory, side by side with Vite 8 on the same app in
# the same run. Each server starts fresh for each of the runs (Vite's
# dependency cache removed), so every load is a first load.
# Vite 8 is installed into .cache/bench-vite on first use (VITE_DIR overrides).
# Usage: bench/dev_server/run.sh [modules = 1000] [runs = 3]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
modules="${1:-1000}"
runs="${2:-3}"
need_built "$vornel"
[ -d "$corpus/node_modules/react" ] || { echo "run.sh: react is not installed (scripts/setup --test)" >&2; exit 1; }
vite_dir="${VITE_DIR:-$here/.cache/bench-vite}"
vite_install "$vite_dir"
vite="$vite_dir/node_modules/.bin/vite"

tmp="$(mktemp -d)"
trap 'stop_server; rm -rf "$tmp"' EXIT
app="$tmp/app"
dev_app "$app" "$modules"
echo 'export default {}' > "$app/vite.config.mjs"
count="$(find "$app/src" -type f | wc -l)"

one_run() { # name
  local port; port="$(free_port)"
  if [ "$1" = vornel ]; then
    (cd "$app" && exec env VORNEL_LOG=warn "$vornel" dev --host 127.0.0.1 --port "$port" >/dev/null 2>&1) &
    server=$!
    node "$here/bench/dev_server/first_load.mjs" "$server" "http://127.0.0.1:$port" /__vornel_error
  else
    rm -rf "$app/node_modules/.vite" "$app/.vite"
    (cd "$app" && exec node "$vite" --host 127.0.0.1 --port "$port" --strictPort --logLevel silent \
      --config vite.config.mjs >/dev/null 2>&1) &
    server=$!
    node "$here/bench/dev_server/first_load.mjs" "$server" "http://127.0.0.1:$port" /@vite/client
  fi
  stop_server
}

echo "app: $count source files; $runs fresh first loads per server (median)"
printf '%-8s %10s %9s %8s %14s\n' server "load ms" modules failed "peak RSS MiB"
declare -A med
for name in vornel vite; do
  results=()
  for _ in $(seq "$runs"); do results+=("$(one_run "$name")"); done
  line="$(printf '%s\n' "${results[@]}" | node -e '
    const rows = require("fs").readFileSync(0, "utf8").trim().split("\n").map(JSON.parse);
    rows.sort((a, b) => a.ms - b.ms);
    const m = rows[Math.floor(rows.length / 2)];
    const rss = Math.max(...rows.map((r) => r.peak_rss_mib));
    console.log([m.ms, m.modules, m.failed, rss].join(" "));')"
  read -r ms mods failed rss <<<"$line"
  med[$name]="$ms"
  printf '%-8s %10s %9s %8s %14s\n' "$name" "$ms" "$mods" "$failed" "$rss"
done
node -e "console.log('vornel / vite load time: ' + (${med[vornel]} / ${med[vite]}).toFixed(2) + 'x')"
