#!/usr/bin/env bash
# Installs what is missing, builds the unit and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UBSan build in build-asan/
#                               (the benchmarks, which no test runs, left out)
#   scripts/test.sh --tsan      ThreadSanitizer build in build-tsan/, the
#                               tests labelled tsan (the threaded parts)
# KVR_BUILD_BENCH=OFF leaves the benchmarks (and their packages) out.
# ctest's results go to <build>/ctest-results.xml (JUnit), which .ci/run
# counts.  Under CI=true a skipped test fails (tests/support/CiSkips.cpp).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bench=${KVR_BUILD_BENCH:-ON}
if [ "$bench" = "OFF" ]; then
  "$top/scripts/setup-deps.sh"
else
  "$top/scripts/setup-deps.sh" --bench
fi

jobs=$(nproc 2>/dev/null || echo 2)
build=build
flags=(-DKVR_BUILD_BENCH="$bench")
target=all
label=()
case "${1:-}" in
  --sanitize)
    build=build-asan
    flags=(-DKVR_BUILD_BENCH=OFF -DKVR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ;;
  --tsan)
    build=build-tsan
    flags=(-DKVR_BUILD_BENCH=OFF -DKVR_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    target=kvr_tsan_tests
    label=(-L tsan)
    ;;
esac

# The flags the run command builds build/ with too (configure-build.sh).
"$top/scripts/configure-build.sh" "$build" "${flags[@]}"
cmake --build "$build" -j "$jobs" --target "$target"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${label[@]}" \
  --output-junit "$top/$build/ctest-results.xml"
