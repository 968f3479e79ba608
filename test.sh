#!/usr/bin/env bash
# Sets up, builds the check build (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test. The last line is ctest's summary.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/scripts/setup" --test
build="$here/build/check"
# Configure every time: new subsystem folders are picked up this way.
configure() {
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DVORNEL_TESTS=ON -DVORNEL_SANITIZE=ON -DVORNEL_TEST_PER_SUITE=ON "$@" >/dev/null
}
configure
cmake --build "$build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1
cd "$build"
# Two test jobs per core: many tests wait on servers, watchers and child
# processes. Each browser suite takes two of the slots.
ctest --output-on-failure -j "$((2 * $(nproc)))" "$@"
