#!/usr/bin/env bash
# Edit-to-DOM latency of a React leaf component edit, of a shared module edit
# and of a stylesheet edit in headless Chromium, `vornel dev` beside Vite 8 with
# @vitejs/plugin-react, medians of 5 edits each (RUNS to change). The peers
# are installed into a scratch directory, or PEERS_DIR names one that has
# vite@8, @vitejs/plugin-react, react, react-dom and react-refresh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
need_built "$vornel"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
peers="${PEERS_DIR:-}"
if [ -z "$peers" ]; then
  peers="$tmp/peers"
  mkdir -p "$peers"
  echo "installing vite and the React packages into a scratch directory..." >&2
  (cd "$peers" && echo '{"private":true}' >package.json &&
    npm install --no-audit --no-fund --loglevel=error vite@8 @vitejs/plugin-react react@18 react-dom@18 \
      react-refresh >/dev/null)
fi
node "$here/bench/hmr/dom_latency.mjs" --vornel "$vornel" --peers "$peers" --corpus "$here/.cache/corpus" \
  --work "$tmp" --runs "${RUNS:-5}"
