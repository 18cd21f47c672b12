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
. "${here%/*}/whole-output.sh"
whole_output realpath -e -- "${here%/*}/.." || exit 1
top=$whole
usage() {
  cat <<'EOF'
usage: scripts/configure-build.sh <dir> [<cmake option> ...]
  Configures the build directory <dir> (made when missing) with the flags
  the project's scripts use; each <cmake option> (-DNAME=VALUE, ...) is
  passed to cmake after them.  Nothing is built.  A checkout or <dir>
  another user could change (the way to it, or anything in it of another
  user's or that others can write) is refused.
  -h, --help  this text
  KVR_JUDGED_CHECKOUT=<the checkout's resolved path>
              set by the scripts that judged the checkout before they
              call this one: the checkout (the way to it and all in it)
              and a <dir> inside it are not judged again (the way to a
              <dir> still is).  Set it yourself only for a checkout no one
              else can change.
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
# The checkout and the build directory are judged whole before cmake runs
# there (a script that judged the checkout says so: KVR_JUDGED_CHECKOUT):
# cmake and the build run what is found there, as the caller, so no one
# else may have put anything in them.  A missing build directory is made
# here, one directory at a time.
. "$top/scripts/trusted-path.sh"
{ trusted_checkout "$top" && trusted_build "$build" "the build directory $build"; } ||
  { echo "configure-build.sh: $unsafe_why: another user could change what is built and run there; nothing configured" >&2; exit 1; }
[ ${#to_make[@]} -eq 0 ] || make_missing "this run" ||
  { echo "configure-build.sh: the build directory $(shown "$build") cannot be made: $unsafe_why; nothing configured" >&2; exit 1; }
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
cmake -S "$top" -B "$build" "${generator[@]}" -DKVR_TEST_PCH=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
