#!/usr/bin/env bash
# Sets up (first run), builds the Release binary when sources changed, and runs it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/setup"
# The bundled examples get their npm packages on first use (only when npm is present).
if command -v npm >/dev/null; then
  for ex in "$here"/examples/*/; do
    if [ -f "$ex/package.json" ] && [ ! -d "$ex/node_modules" ] && grep -q '"dependencies"' "$ex/package.json"; then
      echo "vornel.sh: installing npm packages in ${ex#"$here"/}" >&2
      (cd "$ex" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
    fi
  done
fi
build="$here/build/release"
# Configure every time: new subsystem folders are picked up this way.
{
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
}
cmake --build "$build" --target vornel >/dev/null || cmake --build "$build" --target vornel
exec "$build/bin/vornel" "$@"
