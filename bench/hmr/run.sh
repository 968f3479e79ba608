#!/usr/bin/env bash
# Time from a file write to the hot-update message at a socket client, median
# of 50 edits of a stylesheet and of a module, for `vornel dev` and Vite 8's
# dev server on the same small app (Vite installed into a scratch directory,
# or the one VITE_DIR names).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
need_built "$vornel"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
vite_dir="${VITE_DIR:-}"
if [ -z "$vite_dir" ]; then
  vite_dir="$tmp/vite-install"
  mkdir -p "$vite_dir"
  echo "installing vite into a scratch directory..." >&2
  (cd "$vite_dir" && echo '{"private":true}' >package.json &&
    npm install --no-audit --no-fund --loglevel=error vite@8 >/dev/null)
fi
node "$here/bench/hmr/latency.mjs" --vornel "$vornel" --vite "$vite_dir/node_modules/vite/bin/vite.js" \
  --work "$tmp" --edits "${EDITS:-50}"
