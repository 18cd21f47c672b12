#!/usr/bin/env bash
# Installs what is missing, builds the unit and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --tsan      ThreadSanitizer build in build-tsan/, the
#                               tests of the threaded block (TEPH) only
# KVR_BUILD_BENCH=OFF leaves the benchmarks (and their packages) out.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bench=${KVR_BUILD_BENCH:-ON}
if [ "$bench" = "OFF" ]; then
  "$top/scripts/setup-deps.sh"
else
  "$top/scripts/setup-deps.sh" --bench
fi

build=build
flags=(-DKVR_BUILD_BENCH="$bench")
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags+=(-DKVR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi

jobs=$(nproc 2>/dev/null || echo 2)
if [ "${1:-}" = "--tsan" ]; then
  build=build-tsan
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  cmake -S . -B "$build" -DKVR_TSAN=ON -DKVR_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  targets=$(cd "$top/tests/teph" && ls *_test.cpp | sed 's/\.cpp$//; s/^/teph_/')
  # shellcheck disable=SC2086
  cmake --build "$build" -j "$jobs" --target $targets
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -R '^(SendData_|Reader|Forward|Oal|DspRecord|DspDtmf|FakeHolma|Build[A-Za-z]*|PassthruSwitch|TephCardTest|TephDspMsgPath|DspNte|DspCountry|DspNonTone|RebootCmd|Media[A-Za-z]*|CallHistory|CliServer|TephCliPrinters|Mmaker|TephReadLine|TephVaWindow|TephInit|DiagCmd|SetParams|PaceTest|TephStartupUnit|DspCtrl|RtcpCheck|RtcpCheckLive|SrtpRecords|SrtpCall)\.'
  exit 0
fi
cmake -S . -B "$build" "${flags[@]}" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
