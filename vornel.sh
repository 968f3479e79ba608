#!/usr/bin/env bash
# Sets up (first run), builds the Release binary when sources changed, and runs it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/setup"
build="$here/build/release"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target vornel >/dev/null || cmake --build "$build" --target vornel
exec "$build/bin/vornel" "$@"
