#!/usr/bin/env bash
# Sets up (first run), builds the Release binary when sources changed, and runs it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/setup"
build="$here/build/release"
# Configure every time: new subsystem folders are picked up this way.
{
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
}
cmake --build "$build" --target vornel >/dev/null || cmake --build "$build" --target vornel
exec "$build/bin/vornel" "$@"
