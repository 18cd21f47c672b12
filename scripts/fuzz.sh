#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, ASan and UBSan in
# build-fuzz/, replays each target's seed corpus, then fuzzes each target
# for a bounded time, as many at once as there are cores (more would share
# a core and each would run a fraction of its inputs).  Each target's runs
# are reported.  A crash fails the run; its input is copied into the
# target's corpus directory so that it is replayed from then on (commit it
# with the fix).
#   scripts/fuzz.sh [seconds per target]     (default 20; KVR_FUZZ_SECONDS too)
#   scripts/fuzz.sh --build-only             the build alone
# KVR_FUZZ_JOBS sets how many run at once (default: the number of cores).
# Without clang the targets are skipped with one line.
set -euo pipefail
# The checkout, the newlines its name may end in kept: dirname and a bare
# $(...) drop them (the "." kept through $(...) is taken off again).
here=$0
[[ $here == */* ]] || here=./$here
. "${here%/*}/whole-output.sh"
whole_output realpath -e -- "${here%/*}/.." || exit 1
top=$whole
. "$top/scripts/trusted-path.sh"
cd "$top"
usage() {
  cat <<'EOF'
usage: scripts/fuzz.sh [<seconds per target> | --build-only]
  Builds the fuzz targets of tests/fuzz with clang, ASan and UBSan in
  build-fuzz/, replays each target's corpus, then fuzzes each for the
  seconds given (default 20; KVR_FUZZ_SECONDS too), KVR_FUZZ_JOBS at once
  (default: the number of cores).  A crash fails the run and its input is
  kept in the target's corpus directory.  A checkout or build directory
  another user could change (the way to it, or anything in it of another
  user's or that others can write) is refused before anything is built.
  --build-only  the build alone, nothing run
  -h, --help  this text
EOF
}
build_only=
case $# in
  0) ;;
  1)
    case "$1" in
      -h | --help) usage; exit 0 ;;
      --build-only) build_only=1; shift ;;
    esac
    ;;
  *) { echo "fuzz.sh: one argument at most"; usage; } >&2; exit 2 ;;
esac
secs=${1:-${KVR_FUZZ_SECONDS:-20}}
# 0 (00 too) would let libFuzzer run without a time limit.
if ! [[ $secs =~ ^0*[1-9][0-9]{0,5}$ ]]; then
  { echo "fuzz.sh: $secs is not a number of seconds (1 or more)"; usage; } >&2
  exit 2
fi

if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "fuzz: clang not found, fuzz targets not built"
  exit 0
fi

build=build-fuzz
# The checkout and the build directory are judged whole before cmake runs
# there: cmake, ninja and the targets run what is found there, as the
# caller (root, in CI), so no one else may have put anything in them.  A
# missing build directory is made here, one directory at a time.
{ trusted_checkout "$top" && trusted_build "$top/$build" "the build directory $top/$build"; } ||
  { echo "fuzz.sh: $unsafe_why: another user could change what is built and run there; nothing built" >&2; exit 1; }
[ ${#to_make[@]} -eq 0 ] || make_missing "this run" ||
  { echo "fuzz.sh: the build directory $(shown "$top/$build") cannot be made: $unsafe_why; nothing built" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S . -B "$build" -DKVR_FUZZ=ON -DKVR_BUILD_TESTS=OFF -DKVR_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
jobs=${KVR_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake --build "$build" -j "$jobs" --target kvr_fuzz
[ -z "$build_only" ] || exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The targets' files (ini files, logs) go to a scratch sandbox.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export KVR_ROOT="$scratch/root" QK_HOME="$scratch/root"
mkdir -p "$KVR_ROOT"

targets=()
for src in tests/fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$src" .cpp)")
done

# One target: replay, then fuzz with the tree's corpus read-only (new inputs
# go to a corpus under the build directory).
fuzz_one() {
  local name=$1 seeds=tests/fuzz/corpus/${1%_fuzz}
  local bin=$build/tests/fuzz/$name out=$build/fuzz-out/$name
  mkdir -p "$seeds" "$out/corpus" "$out/crash"
  "$bin" -runs=0 "$seeds" >"$out/replay.log" 2>&1 || { echo "fuzz: $name fails on its corpus"; tail -30 "$out/replay.log"; return 1; }
  if ! "$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
      -artifact_prefix="$out/crash/" "$out/corpus" "$seeds" >"$out/fuzz.log" 2>&1; then
    echo "fuzz: $name crashed"
    tail -40 "$out/fuzz.log"
    for f in "$out"/crash/*; do
      [ -f "$f" ] && cp "$f" "$seeds/" && echo "fuzz: input kept as $seeds/$(basename "$f")"
    done
    return 1
  fi
  local runs
  runs=$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/fuzz.log" | grep -o '[0-9]*$')
  echo "fuzz: $name $runs runs, no fault"
  # A harness that waits (sleeps, timeouts) tries too few inputs to find much.
  [ "${runs:-0}" -ge 1000 ] || echo "fuzz: $name ran only ${runs:-0} inputs in $secs s: its harness is too slow"
  return 0
}

# A pool of $jobs targets: a new one starts when one ends.
failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=$((failed + 1))
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=$((failed + 1))
  running=$((running - 1))
done
echo "fuzz: ${#targets[@]} targets, ${secs} s each, $jobs at once"
# The line .ci/run prints with the test stages' counts.
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed failed" >"$build/fuzz-summary.txt"
[ "$failed" -eq 0 ]
