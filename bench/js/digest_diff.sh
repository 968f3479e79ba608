#!/usr/bin/env bash
# Compares the script transform's output (code and source maps, development and production) of two
# builds over the npm corpora: three/src, typescript.js, zod, react-dom, the @vue packages and the
# test262 parser tests.
#   bench/js/digest_diff.sh <old js_transform_digest> [<new js_transform_digest>]
# The new one defaults to the benchmark build's. Prints the lines that differ; exits 1 when any does.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
old="$1"
new="${2:-$build/bench/js/js_transform_digest}"
m="$corpus/node_modules"
inputs=("$m/three/src" "$m/typescript/lib/typescript.js" "$m/zod" "$m/react-dom" "$m/@vue" "$m/test262-parser-tests")
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The same working directory for both: the production passes look for package.json files from it.
(cd "$tmp" && "$old" "${inputs[@]}" > old.txt 2>/dev/null)
(cd "$tmp" && "$new" "${inputs[@]}" > new.txt 2>/dev/null)
echo "$(wc -l < "$tmp/old.txt") outputs compared"
diff "$tmp/old.txt" "$tmp/new.txt"
