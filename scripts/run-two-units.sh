#!/usr/bin/env bash
# Runs two units on this machine: an NPU and a GWU, each in a network
# namespace of its own joined by a veth pair (10.77.0.1 and 10.77.0.2), with
# its own host name, IPC namespace and sandbox root.  Each unit's supervisor
# DOWKE starts its relay block HEDU (the GWU also probe blocks as its
# line-card, media-gateway and maintenance blocks), and the two relays link
# up.  Each unit's processes take the handshake's access multiplier from a key
# file of the unit (<dir>/{npu,gwu}/access.key, mode 0600, a fresh number each
# run, named by KVR_ACCESS_KEY_FILE), as on a deployed unit.  Needs root.
# Ctrl-C stops both units and removes the namespaces.
#
#   scripts/run-two-units.sh [<dir>]
#
# The units are laid out under <dir>/npu and <dir>/gwu (default: a fresh
# directory under /tmp); a <dir> of an earlier run is laid out again, one
# holding anything of another user's, or that others can write, is refused.
#
# Settings:
#   KVR_BUILD_DIR=<dir>   take the programs as built there (no package
#                         check, no build)
set -euo pipefail
top=$(realpath -e -- "$(dirname -- "$0")/..")
. "$top/scripts/trusted-path.sh"
fail() {
  echo "run-two-units: $*" >&2
  exit 1
}

usage() {
  cat <<'EOF'
usage: scripts/run-two-units.sh [<dir>]
  Runs two units on this machine, an NPU and a GWU, each in network and IPC
  namespaces of its own joined by a veth pair (10.77.0.1 and 10.77.0.2),
  laid out under <dir>/npu and <dir>/gwu (default: a fresh directory under
  /tmp); their relay blocks link up.  Needs root.  Ctrl-C stops both units
  and removes the namespaces.
  -h, --help  this text
KVR_BUILD_DIR=<dir> takes the programs as built there (no package check, no
build); else build/ is built.
EOF
}
dir=
while [ $# -gt 0 ]; do
  case $1 in
  -h | --help)
    usage
    exit 0
    ;;
  -*) { echo "run-two-units: unknown option $1"; usage; } >&2; exit 2 ;;
  *)
    [ -z "$dir" ] || { { echo "run-two-units: extra argument $1 (one directory at most)"; usage; } >&2; exit 2; }
    dir=$1
    ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "run-two-units: needs root (network namespaces); nothing started" >&2; exit 1; }

programs=(blocks/dowke/DOWKE blocks/hedu/HEDU tests/sim/SIMPROBE sim/kvr-two-units)
if [ -n "${KVR_BUILD_DIR:-}" ]; then
  # Judged before anything follows it; absolute: each unit's bin/ links
  # to the programs from another directory.
  resolve_path "$KVR_BUILD_DIR" "the build directory $KVR_BUILD_DIR" ||
    fail "$unsafe_why: another user could change what the units run; nothing started"
  [ -d "$resolved" ] || fail "KVR_BUILD_DIR: $(shown "$KVR_BUILD_DIR") is not a directory; nothing started"
  build=$resolved
else
  build="$top/build"
  # What is built there runs as root: no one else may have put anything
  # in it (a link that leads nowhere yet included) before it is built.
  { [ ! -e "$build" ] && [ ! -L "$build" ]; } ||
    trusted_resolved "$build" "the build directory $build" ||
    fail "$unsafe_why: another user could change what the units run; nothing started"
  "$top/scripts/setup-deps.sh"
  # The flags scripts/test.sh builds build/ with, so neither rebuilds
  # what the other built.
  [ -f "$build/CMakeCache.txt" ] || "$top/scripts/configure-build.sh" "$build"
  # The progress lines end with a terminal that is gone, the build goes on
  # (what is left is read and dropped): only its own status fails it.
  status=0
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target DOWKE HEDU SIMPROBE kvr-two-units 2>&1 |
    { grep --line-buffered -E '^\[ *[0-9]+(%\]|/[0-9]+\]) (Building|Linking)|error' >&2 || true; cat >/dev/null; } ||
    status=$?
  [ $status -eq 0 ] || { echo "run-two-units: the build failed (status $status); nothing started" >&2; exit 1; }
fi
# The units run as root: what they run from and where they are laid out
# must be the caller's alone, as for scripts/run-unit.sh, the links on the
# way included.  The programs keep their names (a process is known by
# its program's), under the build directory as judged.
for p in "${programs[@]}"; do
  [ -x "$build/$p" ] || fail "$(shown "$build/$p") is missing: build it with cmake --build $(shown "$build") --target ${p##*/}; nothing started"
  trusted_resolved "$build/$p" "the program $build/$p" ||
    fail "$unsafe_why: another user could change what the units run; nothing started"
done

# The directory, made only where no other user could take it over, one
# level at a time; a refusal removes what was made here.
made_from=
refuse_dir() {
  [ -z "$made_from" ] || rm -rf -- "$made_from"
  fail "$unsafe_why: another user could change where the units are laid out; nothing started"
}
if [ -z "$dir" ]; then
  dir=$(mktemp -d /tmp/kvr-two-units.XXXXXX)
  made_from=$dir
fi
resolve_path "$dir" "the directory $dir" || refuse_dir
dir=$resolved
missing_parts "$dir"
[ ${#to_make[@]} -eq 0 ] || trusted_path "$existing" "the directory $dir" above || refuse_dir
for part in "${to_make[@]}"; do
  why=$(mkdir -m 0755 -- "$part" 2>&1) || {
    [ -z "$made_from" ] || rm -rf -- "$made_from"
    fail "the directory $(shown "$dir") cannot be made: $(shown "$part"): ${why##*: }; nothing started"
  }
  [ -n "$made_from" ] || made_from=$part
done
trusted_path "$dir" "the directory $dir" mine || refuse_dir
# What an earlier run laid out there is taken again, as the root of
# scripts/run-unit.sh is: nothing in it may be another user's or writable
# by others, or root would write through their links and run their programs.
foreign=0
nothing_foreign_within "$dir" "the directory $(shown "$dir")" "the directory" || foreign=$?
[ $foreign -ne 2 ] || fail "$unsafe_why; nothing started"
[ $foreign -eq 0 ] || fail "$unsafe_why:" "another user could change what the units run; nothing started"
exec "$build/sim/kvr-two-units" "$dir" "$build/blocks/dowke/DOWKE" "$build/blocks/hedu/HEDU" \
  "$build/tests/sim/SIMPROBE"
