#!/usr/bin/env bash
# Fuzzes the readers and compilers of project text in-process with libFuzzer (clang's runtime;
# the code is compiled by the project's compiler with AddressSanitizer, UBSan and trace-pc
# coverage) in build/fuzz.
#
#   tests/fuzz/run.sh [SECONDS] [more libFuzzer options...]
#
# The corpus grows in .cache/fuzz/corpus, seeded from tests/fuzz/corpus and from FUZZ_SEEDS (a
# folder of real sources: .js .ts .tsx .jsx .css .vue .svelte .json .html .map files are copied in
# with the byte that picks their reader). Failing inputs land in .cache/fuzz/; replay one with
# build/fuzz/tests/fuzz/fuzz_inputs FILE. A fixed one goes into tests/fuzz/corpus.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-600}"
shift || true
build="$here/build/fuzz"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DVORNEL_SANITIZE=ON -DVORNEL_SANITIZE_TRAP=OFF -DVORNEL_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_inputs
work="$here/.cache/fuzz"
mkdir -p "$work/corpus"
cp -n "$here"/tests/fuzz/corpus/* "$work/corpus/" 2>/dev/null || true
if [ -n "${FUZZ_SEEDS:-}" ]; then
  python3 - "$FUZZ_SEEDS" "$work/corpus" <<'PY'
import hashlib, os, sys
pick = {".json": "0", ".map": "3", ".html": "4", ".css": "2", ".js": "6", ".mjs": "5", ".ts": "7",
        ".jsx": "8", ".tsx": "9", ".vue": ":", ".svelte": "<"}
for base, _, files in os.walk(sys.argv[1]):
    for f in files:
        ext = os.path.splitext(f)[1]
        path = os.path.join(base, f)
        if ext not in pick or os.path.getsize(path) > 64 * 1024:
            continue
        data = pick[ext].encode() + open(path, "rb").read()
        name = os.path.join(sys.argv[2], "seed-" + hashlib.sha1(data).hexdigest()[:16])
        if not os.path.exists(name):
            open(name, "wb").write(data)
PY
fi
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$work"
exec "$build/tests/fuzz/fuzz_inputs" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
  -max_len=65536 -artifact_prefix="$work/" "$@" "$work/corpus"
