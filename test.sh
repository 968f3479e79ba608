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
# The sources are compiled in batches (cmake/unity_groups.cmake). A batch whose
# files no longer fit together (a file-local helper added since the list was
# written) is compiled file by file, and so is a batch that does not compile,
# in another round; an error outside the batches is the code's own.
skip="$(cd "$here" && python3 scripts/unity-groups --check | paste -sd ';')"
if [ -n "$skip" ]; then
  echo "test.sh: compiling file by file the batches whose files changed: $skip" \
    "(scripts/unity-groups rewrites the batches)" >&2
fi
for round in 1 2 3 4 5 6; do
  configure -DVORNEL_UNITY=ON "-DVORNEL_UNITY_SKIP=$skip"
  if cmake --build "$build" -- -k 0 2>&1 | tee "$build/build.log"; then
    break
  fi
  failed="$(sed -n 's|^FAILED: .*/Unity/unity_\(.*\)_cxx\.cxx\.o.*|\1|p' "$build/build.log" | sort -u)"
  if [ -z "$failed" ] || [ "$round" = 6 ]; then
    exit 1
  fi
  echo "test.sh: compiling file by file the batches that failed:" $failed \
    "(scripts/unity-groups rewrites the batches)" >&2
  skip="$skip${skip:+;}$(echo $failed | tr ' ' ';')"
done
# handle_sigill: undefined behaviour stops at a trap (VORNEL_SANITIZE_TRAP),
# which AddressSanitizer then reports with the stack.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:handle_sigill=1 UBSAN_OPTIONS=print_stacktrace=1
cd "$build"
# Two test jobs per core: many tests wait on servers, watchers and child
# processes. Each browser suite takes two of the slots.
ctest --output-on-failure -j "$((2 * $(nproc)))" "$@"
