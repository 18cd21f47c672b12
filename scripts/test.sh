#!/usr/bin/env bash
# Installs what is missing, builds the unit and runs every test.
# ctest's results go to <build>/ctest-results.xml (JUnit), which .ci/run
# counts.  Under CI=true a skipped test fails (tests/support/CiSkips.cpp);
# the caller's CI setting holds for every pass, so a user without root
# (CI unset) sees the tests that need root skipped with the reason.
# The plain stage then runs each test program whole and shuffled (below).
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
usage: scripts/test.sh [--sanitize | --tsan] [--build-only]
  Installs the packages that are missing (scripts/setup-deps.sh), builds the
  unit and its tests and runs them under ctest (results, JUnit, in
  <build>/ctest-results.xml); at the end it lists each skipped test with
  its reason.
  (none)      normal build in build/, every test under ctest, then each test
              program whole and shuffled, each named as it ends
  --sanitize  AddressSanitizer + UBSan build in build-asan/ (the benchmarks,
              the test of their leave-out without root and the tests of the
              scripts, labelled script, left out)
  --tsan      ThreadSanitizer build in build-tsan/, the tests labelled tsan
              (the threaded parts)
  --build-only  the packages and the build of that mode, no test run
  -h, --help  this text
KVR_BUILD_BENCH=OFF leaves the benchmarks (and their packages) out.
CI=true turns every skipped test into a failure (a test that needs root, a
server or a kernel feature that is missing); without it such a test skips
with the reason.  KVR_SHUFFLE_SEED=N repeats a shuffled order.
A checkout or build directory another user could change (the way to it, or
anything in it of another user's or that others can write) is refused
before anything runs.
EOF
}
mode=
build_only=
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    --sanitize | --tsan)
      [ -z "$mode" ] || { echo "test.sh: --sanitize and --tsan are one build each; give one" >&2; usage >&2; exit 2; }
      mode=$arg ;;
    --build-only) build_only=1 ;;
    *) { echo "test.sh: unknown option $arg"; usage; } >&2; exit 2 ;;
  esac
done

bench=${KVR_BUILD_BENCH:-ON}
jobs=$(nproc 2>/dev/null || echo 2)
# Tests mostly wait: twice as many at once as there are cores, but under
# a sanitizer, which keeps each busy (a flood test under ASan passed
# ctest's limit at twice as many).  A slow test keeps a core busy:
# no more of them at once than there are cores (ctest's resource spec,
# below; tests/CMakeLists.txt).
test_jobs=$((2 * jobs))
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
    test_jobs=$jobs
    ;;
  --tsan)
    build=build-tsan
    flags=(-DKVR_BUILD_BENCH=OFF -DKVR_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    target=kvr_tsan_tests
    label=(-L tsan)
    test_jobs=$jobs
    ;;
esac

# The checkout and the build directory are judged whole before anything
# runs there (the package check included): cmake, ninja and every test
# program run what is found there, as the caller (root, in CI), so no one
# else may have put anything in them.  The build directory of the
# checkout was walked with it; configure-build.sh is told so.
{ trusted_checkout "$top" && trusted_build "$top/$build" "the build directory $top/$build"; } ||
  { echo "test.sh: $unsafe_why: another user could change what is built and run there; nothing built" >&2; exit 1; }

if [ "$bench" = "OFF" ]; then
  "$top/scripts/setup-deps.sh"
else
  "$top/scripts/setup-deps.sh" --bench
fi

# The flags the run command builds build/ with too (configure-build.sh).
KVR_JUDGED_CHECKOUT=$top "$top/scripts/configure-build.sh" "$build" "${flags[@]}"
cmake --build "$build" -j "$jobs" --target "$target"
[ -z "$build_only" ] || exit 0
results="$top/$build/ctest-results.xml"
# An earlier run's results would be listed as this one's skips.
rm -f "$results"
status=0
cores_spec="$top/$build/test-cores.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cores": [{"id": "0", "slots": %d}]}]}\n' "$jobs" >"$cores_spec"
ctest --test-dir "$build" --output-on-failure -j "$test_jobs" --resource-spec-file "$cores_spec" "${label[@]}" \
  --output-junit "$results" || status=$?

# What each failed check of a test log said: its "file:line: Failure" and
# the few lines after it (the values compared), a bounded amount, as a run
# elsewhere may have left nothing but this terminal to go by.
failure_lines() { # <log>
  awk '/: Failure$/ { left = 7 } left > 0 && shown < 60 { print; --left; ++shown }' "$1"
}
# Plain stage only: each test program once more, whole and in a shuffled
# order, so a test that leaves the process changed for the next one (a
# table, a namespace, the environment) fails here although it passes in a
# process of its own under ctest.  The seed is printed; KVR_SHUFFLE_SEED=N
# repeats that order.  The programs run side by side, as many as the
# tests under ctest (most of their time is waiting); each has a generous
# time limit against a hang.  Each says as it ends whether it passed and
# how long it took; a failure is named again at the end with the seed.
shuffled_pass() {
  local seed=${KVR_SHUFFLE_SEED:-$(((RANDOM * 32768 + RANDOM) % 99999 + 1))}
  local logs="$top/$build/shuffled" name
  rm -rf "$logs"
  mkdir -p "$logs"
  echo "== every test program whole, shuffled, seed $seed (KVR_SHUFFLE_SEED=$seed repeats it)"
  # The largest programs (the longest runs) start first, so that the last
  # to end is not a long one started when the others are done.  The paths
  # go NUL-ended: the checkout's name may hold a newline.
  find "$top/$build/tests" -maxdepth 1 -type f -perm -u+x \( -name '*_test' -o -name '*_tests' \) -printf '%s %p\0' |
    sort -z -rn | cut -z -d' ' -f2- | SEED=$seed LOGS=$logs xargs -0 -r -n 1 -P "$test_jobs" bash -c '
      name=${1##*/} begun=$SECONDS
      cd "${1%/*}"
      timeout 1800 "$1" --gtest_shuffle --gtest_random_seed="$SEED" >"$LOGS/$name.log" 2>&1
      rc=$?
      if [ $rc -eq 0 ]; then
        echo "shuffled: $name passed ($((SECONDS - begun)) s)"
      else
        echo "exit status $rc" >>"$LOGS/$name.log"
        echo "$name" >>"$LOGS/failed-programs"
        echo "shuffled: $name FAILED ($((SECONDS - begun)) s, exit status $rc)"
      fi' shuffled
  [ -s "$logs/failed-programs" ] || { echo "shuffled: every program passed (seed $seed)"; return 0; }
  while IFS= read -r name; do
    echo "shuffled: $name FAILED with seed $seed (log $logs/$name.log); again:" \
      "${CI:+CI=$CI }$build/tests/$name --gtest_shuffle --gtest_random_seed=$seed"
    { failure_lines "$logs/$name.log"; grep -a '^\[  FAILED  \] .*(' "$logs/$name.log" || true
      tail -n 3 "$logs/$name.log"; } | sed 's/^/  /'
  done < <(sort "$logs/failed-programs")
  return 1
}

# The tests ctest skipped, each with the reason it gave: ctest's terminal
# says only "Skipped".  The reason is the test's own output in the JUnit
# file, the lines after GoogleTest's "<file>:<line>: Skipped".
list_skipped() {
  python3 -I - "$results" "${results#"$top"/}" <<'PY'
import re
import sys
import xml.etree.ElementTree as ET

path, shown = sys.argv[1], sys.argv[2]
MARK = re.compile(r"^\[[ A-Z=-]{10}\]")


def reason(case):
    lines = (case.findtext("system-out") or "").splitlines()
    for i, line in enumerate(lines):
        if line == "Skipped" or line.endswith(": Skipped"):
            told = []
            for more in lines[i + 1:]:
                if MARK.match(more):
                    break
                if more.strip():
                    told.append(more.strip())
            return " ".join(told) or "(no reason given)"
    message = case.find("skipped").get("message", "")
    if message and message != "SKIP_REGULAR_EXPRESSION_MATCHED":
        return message
    return "(no reason in its output; ctest -V -R '^%s$' shows it all)" % re.escape(case.get("name", ""))


try:
    cases = [c for c in ET.parse(path).getroot().iter("testcase") if c.find("skipped") is not None]
except FileNotFoundError:
    sys.exit(0)  # ctest ran no test: it said why
except (OSError, ET.ParseError) as e:
    print("== the skipped tests cannot be listed: %s" % e)
    sys.exit(0)
if cases:
    print("== %d test%s skipped (from %s), each with its reason:" % (len(cases), "" if len(cases) == 1 else "s", shown))
    for c in cases:
        print("  %s: %s" % (c.get("name", "?"), reason(c)))
PY
}

if [ $status -eq 0 ] && [ "$build" = build ]; then shuffled_pass || status=$?; fi
list_skipped || echo "== the skipped tests cannot be listed (python3 fails)"
exit $status
