#!/usr/bin/env bash
# Configures a build directory with the flags every script of the project
# uses, so that the tests and the run command share one build:
#   scripts/configure-build.sh <dir> [<cmake option> ...]
# A directory configured before keeps its generator; a new one takes Ninja
# when it is installed (a build with nothing to do takes well under a
# second there, against many seconds of make's recursive steps).
#
# A build from scratch (CI's) is faster with the GoogleTest header
# precompiled (it stays off by default because ccache does not cache
# compiles that use a precompiled header), and with line tables only in
# place of full debug information (-g1: sanitizer reports and back traces
# still name file and line; a debugger sees no local variables).
set -euo pipefail
# The checkout, the newlines its name may end in kept: dirname and a bare
# $(...) drop them (the "." kept through $(...) is taken off again).
here=$0
[[ $here == */* ]] || here=./$here
top=$(realpath -e -- "${here%/*}/.." && echo .) || exit 1
top=${top%$'\n.'}
usage() {
  cat <<'EOF'
usage: scripts/configure-build.sh <dir> [<cmake option> ...]
  Configures the build directory <dir> (made when missing) with the flags
  the project's scripts use; each <cmake option> (-DNAME=VALUE, ...) is
  passed to cmake after them.  Nothing is built.
  -h, --help  this text
EOF
}
for arg in "$@"; do
  case "$arg" in -h | --help) usage; exit 0 ;; esac
done
[ $# -ge 1 ] || { usage >&2; exit 2; }
case "$1" in
  -*) { echo "configure-build.sh: unknown option $1 (the build directory comes first)"; usage; } >&2; exit 2 ;;
esac
build=$1
shift
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$top" -B "$build" "${generator[@]}" -DKVR_TEST_PCH=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
