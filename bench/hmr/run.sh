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
vite_dir="${VITE_DIR:-$tmp/vite-install}"
vite_install "$vite_dir"
node "$here/bench/hmr/latency.mjs" --vornel "$vornel" --vite "$vite_dir/node_modules/vite/bin/vite.js" \
  --work "$tmp" --edits "${EDITS:-50}"
