#!/usr/bin/env bash
# Installs what is missing, builds the unit and runs every test.
# ctest's results go to <build>/ctest-results.xml (JUnit), which .ci/run
# counts.  Under CI=true a skipped test fails (tests/support/CiSkips.cpp);
# the caller's CI setting holds for every pass, so a user without root
# (CI unset) sees the tests that need root skipped with the reason.
# The plain stage then runs each test program whole and shuffled (below).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

usage() {
  cat <<'EOF'
usage: scripts/test.sh [--sanitize | --tsan]
  (none)      normal build in build/, every test under ctest, then each test
              program whole and shuffled
  --sanitize  AddressSanitizer + UBSan build in build-asan/ (the benchmarks
              and the test of their leave-out without root left out)
  --tsan      ThreadSanitizer build in build-tsan/, the tests labelled tsan
              (the threaded parts)
  -h, --help  this text
KVR_BUILD_BENCH=OFF leaves the benchmarks (and their packages) out.
CI=true turns every skipped test into a failure (a test that needs root, a
server or a kernel feature that is missing); without it such a test skips
with the reason.  KVR_SHUFFLE_SEED=N repeats a shuffled order.
EOF
}
mode=
case $# in
  0) ;;
  1)
    case "$1" in
      -h | --help) usage; exit 0 ;;
      --sanitize | --tsan) mode=$1 ;;
      *) { echo "test.sh: unknown option $1"; usage; } >&2; exit 2 ;;
    esac
    ;;
  *) { echo "test.sh: one option at most"; usage; } >&2; exit 2 ;;
esac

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
case "$mode" in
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

# Plain stage only: each test program once more, whole and in a shuffled
# order, so a test that leaves the process changed for the next one (a
# table, a namespace, the environment) fails here although it passes in a
# process of its own under ctest.  The seed is printed; KVR_SHUFFLE_SEED=N
# repeats that order.  The programs run side by side; each has a generous
# time limit against a hang.  A failure names the program and the seed.
shuffled_pass() {
  local seed=${KVR_SHUFFLE_SEED:-$(((RANDOM * 32768 + RANDOM) % 99999 + 1))}
  local logs="$top/$build/shuffled" failed name
  rm -rf "$logs"
  mkdir -p "$logs"
  echo "== every test program whole, shuffled, seed $seed (KVR_SHUFFLE_SEED=$seed repeats it)"
  # The largest programs (the longest runs) start first, so that the last
  # to end is not a long one started when the others are done.
  failed=$(find "$top/$build/tests" -maxdepth 1 -type f -perm -u+x \( -name '*_test' -o -name '*_tests' \) -printf '%s %p\n' |
    sort -rn | cut -d' ' -f2- | tr '\n' '\0' | SEED=$seed LOGS=$logs xargs -0 -r -n 1 -P "$jobs" bash -c '
      name=$(basename "$1")
      cd "$(dirname "$1")"; exec >"$LOGS/$name.log" 2>&1
      timeout 1800 "$1" --gtest_shuffle --gtest_random_seed="$SEED"
      rc=$?
      [ $rc -eq 0 ] || { echo "exit status $rc"; echo "$name" >&3; }' shuffled 3>&1)
  [ -z "$failed" ] && { echo "shuffled: every program passed (seed $seed)"; return 0; }
  for name in $failed; do
    echo "shuffled: $name FAILED with seed $seed (log $logs/$name.log); again:" \
      "${CI:+CI=$CI }$build/tests/$name --gtest_shuffle --gtest_random_seed=$seed"
    { grep -a '^\[  FAILED  \] .*(' "$logs/$name.log" || true; tail -n 3 "$logs/$name.log"; } | sed 's/^/  /'
  done
  return 1
}
if [ "$build" = build ]; then shuffled_pass; fi
