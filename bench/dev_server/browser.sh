#!/usr/bin/env bash
# First page load and reload in headless Chromium of the generated React +
# TypeScript app (bench/engine/gen_app.mjs, about 1,000 modules) on
# `vornel dev` and on Vite 8's dev server, side by side in one run, with each
# server's peak resident memory (bench/dev_server/browser_load.mjs). Vite 8 is
# installed into a scratch directory outside the repository on first use
# (VITE_DIR overrides).
# Usage: bench/dev_server/browser.sh [modules = 1000] [runs = 5]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
modules="${1:-1000}"
runs="${2:-5}"
need_built "$vornel"
[ -d "$corpus/node_modules/playwright-core" ] || { echo "browser.sh: the npm corpus is missing (scripts/setup --test)" >&2; exit 1; }
vite_dir="${VITE_DIR:-${TMPDIR:-/tmp}/vornel-bench-vite}"
vite_install "$vite_dir"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
app="$tmp/app"
dev_app "$app" "$modules"
# Vite's dependency cache stays in the app, not in the shared node_modules.
cat > "$app/vite.config.mjs" <<'EOF'
export default { cacheDir: ".vite-cache", logLevel: "silent", oxc: { jsx: { runtime: "automatic" } } };
EOF
echo "app: $(find "$app/src" -type f | wc -l) source files"
node "$here/bench/dev_server/browser_load.mjs" --vornel "$vornel" --vite "$vite_dir/node_modules/vite/bin/vite.js" \
  --app "$app" --corpus "$corpus" --runs "$runs"
