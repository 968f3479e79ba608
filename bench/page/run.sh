#!/usr/bin/env bash
# What the browser loads for examples/hello: `vornel build` next to a Vite 8
# production build of the same sources (Vite installed into a scratch
# directory). Each output is served on 127.0.0.1 and loaded in headless
# Chromium; the requests, the bytes and the React builds loaded are listed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
need_built "$vornel"
[ -d "$corpus/node_modules/playwright-core" ] || { echo "run.sh: the npm corpus is missing (scripts/setup --test)" >&2; exit 1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# One copy of the example per tool; both get the same installed packages.
for tool in vornel vite; do
  mkdir -p "$tmp/$tool"
  cp -r "$here/examples/hello/." "$tmp/$tool/"
  rm -rf "$tmp/$tool/node_modules" "$tmp/$tool/dist"
done
echo "installing vite into a scratch directory..." >&2
(cd "$tmp/vite" && npm install --no-audit --no-fund --loglevel=error vite@8.3.8 >/dev/null)
ln -s "$tmp/vite/node_modules" "$tmp/vornel/node_modules"
cat > "$tmp/vite/vite.config.mjs" <<'CFG'
export default { oxc: { jsx: { runtime: "automatic" } }, logLevel: "warn" };
CFG

(cd "$tmp/vornel" && VORNEL_LOG=warn "$vornel" build >/dev/null)
(cd "$tmp/vite" && ./node_modules/.bin/vite build >/dev/null)

node "$here/bench/page/measure.mjs" --corpus "$corpus" vornel "$tmp/vornel/dist" vite "$tmp/vite/dist"
