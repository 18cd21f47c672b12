#!/usr/bin/env bash
# Runs two units on this machine: an NPU and a GWU, each in a network
# namespace of its own joined by a veth pair (10.77.0.1 and 10.77.0.2), with
# its own host name, IPC namespace and sandbox root.  Each unit's supervisor
# DOWKE starts its relay block HEDU (the GWU also probe blocks as its
# line-card, media-gateway and maintenance blocks), and the two relays link
# up.  Each unit's processes take the handshake's access multiplier from a key
# file of the unit (<dir>/{npu,gwu}/access.key, mode 0600, a fresh number each
# run, named by KVR_ACCESS_KEY_FILE), as on a deployed unit.  Needs root.
# Ctrl-C stops both units and removes the namespaces, ending only the
# processes the bench started (their token of the run, KVR_UNIT_OF_RUN).
# The units get none of the caller's environment but the settings the run
# command passes on that name no file; KVR_CFG_KEY_FILE and
# KVR_FAROX_CA_FILE, set, are refused before anything is built or made.
#
#   scripts/run-two-units.sh [<dir>]
#
# The units are laid out under <dir>/npu and <dir>/gwu (default: a fresh
# directory under /tmp); an empty <dir>, or one an earlier run left its
# mark in (<dir>/two-units.mark, scripts/unit-layout.sh), or, from before
# that mark, the NPU's hosts file as the bench writes it, is laid out
# again; one holding anything else (files of the caller's own the layout
# would overwrite), anything of another user's, or that others can write,
# is refused, and so is one named with ":" or a newline, one too long for the units'
# programs (scripts/root-max.sh), the machine's /, and the checkout, a
# directory in it or one holding it: before anything is built or made.
# One run at a time holds <dir> (scripts/unit-lock.sh), from before
# anything is built to the end of its units: a second start on it is
# refused at once.  A bench killed (SIGKILL) leaves its units to its
# keeper, which stops them within seconds as Ctrl-C does and holds <dir>
# until they are gone.
#
# Settings:
#   KVR_BUILD_DIR=<dir>   take the programs as built there (no package
#                         check, no build)
set -euo pipefail
# The checkout as the kernel resolves it, its name taken whole: a "."
# behind it keeps $(...) from dropping the newlines it may end with (which
# would name another directory, whose scripts would run as root).
here=$0
[[ $here == */* ]] || here=./$here
. "${here%/*}/whole-output.sh"
whole_output realpath -e -- "${here%/*}/.." || exit 1
top=$whole
. "$top/scripts/run-unit-proc.sh"
. "$top/scripts/trusted-path.sh"
. "$top/scripts/root-max.sh"
. "$top/scripts/unit-layout.sh"
. "$top/scripts/unit-env.sh"
. "$top/scripts/unit-lock.sh"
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
  and removes the namespaces.  The units get of your environment only the
  settings scripts/run-unit.sh passes on that name no file (TEPH's ticks
  and cli, KVR_RECORD_MAX_BYTES, the sanitizers' options, TZ); with
  KVR_CFG_KEY_FILE or KVR_FAROX_CA_FILE set nothing starts.  An existing <dir> is taken only when empty
  or laid out by this command before (its mark, <dir>/two-units.mark):
  one holding files of yours is refused, nothing in it written.  A <dir>
  named with ":" or a newline, too long for the units' programs, the
  machine's /, the checkout, in it or holding it, or holding anything of
  another user's or that others can write, is refused before anything is
  built or made; so is a <dir> another run of this command holds.  The
  units of a run that is killed are stopped by its keeper within seconds.
  -h, --help  this text
KVR_BUILD_DIR=<dir> takes the programs as built there (no package check, no
build); else build/ is built.  A checkout or build directory another user
could change (the way to it, or anything in it of another user's or that
others can write) is refused too.
EOF
}
args=("$@")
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
# The units start from a list of the caller's settings of their own
# (kvr-two-units), which holds no file setting: the run command judges
# such a file and hands its unit a copy, the bench would pass on the name
# of a file another user may change.  One set is refused rather than
# dropped without a word.
for name in "${UNIT_FILE_SETTINGS[@]}"; do
  [ -z "${!name+set}" ] || fail "$name is not taken by the bench: unset it; nothing started"
done
# The run's record ("<pid> <start>"), in its own environment from its
# start on (the same process started again: its pid and start time stay,
# and the bench program and its keeper carry it on): a second start on
# the directory names the run that holds it by that, and takes a lock
# left by a run that has ended for its keeper's (unit-lock.sh).
run_record="$$ $(proc_start $$)"
if [ "${KVR_UNIT_OF_RUN:-}" != "$run_record" ]; then
  export KVR_UNIT_OF_RUN=$run_record
  exec bash "$top/scripts/run-two-units.sh" ${args[@]+"${args[@]}"}
fi
unset args

# The directory is judged before anything is built or made: its name
# (each unit's root, <dir>/npu and <dir>/gwu, goes into the units' PATH
# and records, and must fit their programs), where it stands (not the
# machine's /, not the checkout, in it or holding it), and, where it
# exists, everything in it; where it does not, the directory it would be
# made in.  A directory of an earlier run is laid out again; one holding
# anything of another user's, or that others can write, is refused, as
# root would write through their links and run their programs; so is one
# that is neither empty nor marked by an earlier run, whose files the
# layout would overwrite (kvr-two-units refuses it as well).
refuse_dir() { fail "$unsafe_why: another user could change where the units are laid out; nothing started"; }
to_make=()
if [ -n "$dir" ]; then
  resolve_path "$dir" "the directory $dir" || refuse_dir
  dir=$resolved
  root_name_ok "$dir" "the directory $dir" || fail "$unsafe_why; nothing started"
  root_length_ok "$dir/npu" || fail "$unsafe_why; nothing started"
  root_apart "$dir" "$top" "the directory $dir" || fail "$unsafe_why: give a directory elsewhere; nothing started"
  missing_parts "$dir"
  if [ ${#to_make[@]} -gt 0 ]; then
    trusted_path "$existing" "the directory $dir" above || refuse_dir
  else
    trusted_path "$dir" "the directory $dir" mine || refuse_dir
    foreign=0
    nothing_foreign_within "$dir" "the directory $(shown "$dir")" "the directory" || foreign=$?
    [ $foreign -ne 2 ] || fail "$unsafe_why; nothing started"
    [ $foreign -eq 0 ] || fail "$unsafe_why:" "another user could change what the units run; nothing started"
    laid_out_before "$dir" "the directory" "the units" "$TWO_UNITS_MARK" "$TWO_UNITS_MARK_TEXT" \
      "$TWO_UNITS_EARLIER_FILE" "$TWO_UNITS_EARLIER_TEXT" || fail "$unsafe_why; nothing started"
  fi
fi

programs=(blocks/dowke/DOWKE blocks/hedu/HEDU tests/sim/SIMPROBE sim/kvr-two-units)
# The checkout and the build directory are judged whole (trusted_tree)
# before anything runs there: what is built and run there runs as root,
# so no one else may have put anything in them.  A build directory in the
# checkout was walked with it.
trusted_checkout "$top" || fail "$unsafe_why: another user could change what the units run; nothing started"
if [ -n "${KVR_BUILD_DIR:-}" ]; then
  # Judged before anything follows it; absolute: each unit's bin/ links
  # to the programs from another directory.
  given_build_trusted "$KVR_BUILD_DIR" || case $? in
    2) fail "KVR_BUILD_DIR: $(shown "$KVR_BUILD_DIR") is not a directory; nothing started" ;;
    *) fail "$unsafe_why: another user could change what the units run; nothing started" ;;
  esac
  build=$resolved
  build_here=0
else
  build="$top/build"
  build_here=1
  # What is built there runs as root: no one else may have put anything
  # in it (a link that leads nowhere yet included) before it is built.
  # From then on it is what was judged (where a link leads); one made by
  # the build below is the checkout's own.
  if [ -e "$build" ] || [ -L "$build" ]; then
    trusted_tree "$build" "the build directory $build" ||
      fail "$unsafe_why: another user could change what the units run; nothing started"
    build=$resolved
  fi
fi
# The directory, made before the build (so that it is held from then on),
# one level at a time, in the directory judged above; a refusal, or a
# start stopped meanwhile, removes what was made here.
made_from=
remove_made() {
  [ -z "$made_from" ] || rm -rf -- "$made_from"
}
unmake_fail() {
  remove_made
  fail "$@"
}
die() { unmake_fail "$@"; }
trap 'remove_made; exit 130' INT TERM HUP
if [ -z "$dir" ]; then
  dir=$(mktemp -d /tmp/kvr-two-units.XXXXXX) || fail "no fresh directory can be made under /tmp; nothing started"
  made_from=$dir
  resolve_path "$dir" "the directory $dir" ||
    unmake_fail "$unsafe_why: another user could change where the units are laid out; nothing started"
  dir=$resolved
fi
# One there by then was made meanwhile by someone else (make_missing).
[ ${#to_make[@]} -eq 0 ] || make_missing "this start" ||
  unmake_fail "the directory $(shown "$dir") cannot be made: $unsafe_why; nothing started"
trusted_path "$dir" "the directory $dir" mine ||
  unmake_fail "$unsafe_why: another user could change where the units are laid out; nothing started"
cd -P -- "$dir" 2>/dev/null || unmake_fail "the directory $(shown "$dir") cannot be entered; nothing started"
dir_id=$(stat -c %d:%i . 2>/dev/null) || unmake_fail "the directory $(shown "$dir") cannot be looked at; nothing started"
# Held from here to the end of the units (fd 6, unit-lock.sh): the bench
# program and its keeper inherit it, and nothing the build runs holds it
# (a process it leaves behind would keep the directory from the next run).
dir_shown=$(shown "$dir")
take_root "the units of $dir_shown are" "the directory $dir_shown"
unheld() { (exec 6<&- && exec "$@"); }

if [ $build_here -eq 1 ]; then
  # Its own line names what is missing and what to run as root: that
  # line alone is the refusal.
  unheld "$top/scripts/setup-deps.sh" || { remove_made; exit 1; }
  # The flags scripts/test.sh builds build/ with, so neither rebuilds
  # what the other built.
  [ -f "$build/CMakeCache.txt" ] || KVR_JUDGED_CHECKOUT=$top unheld "$top/scripts/configure-build.sh" "$build" ||
    { remove_made; exit 1; }
  # The progress lines end with a terminal that is gone, the build goes on
  # (what is left is read and dropped): only its own status fails it.
  # Each part of the pipe is a subshell already: it closes the lock and
  # runs the program in its place.
  status=0
  { exec 6<&- && exec cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target DOWKE HEDU SIMPROBE kvr-two-units; } 2>&1 |
    { exec 6<&-; grep --line-buffered -E '^\[ *[0-9]+(%\]|/[0-9]+\]) (Building|Linking)|error' >&2 || true; cat >/dev/null; } ||
    status=$?
  [ $status -eq 0 ] || unmake_fail "the build failed (status $status); nothing started"
fi
# The units run as root: what they run from must be the caller's alone, as
# for scripts/run-unit.sh, the links on the way included.  The programs
# keep their names (a process is known by its program's), under the build
# directory as judged.
for p in "${programs[@]}"; do
  [ -x "$build/$p" ] || unmake_fail "$(shown "$build/$p") is missing: build it with cmake --build $(quoted "$build") --target ${p##*/}; nothing started"
  trusted_resolved "$build/$p" "the program $build/$p" ||
    unmake_fail "$unsafe_why: another user could change what the units run; nothing started"
done

# The units reach the directory through a view of their own
# (unit-view.sh), made in a mount namespace of the bench's from the
# directory held here: once its owner moves or removes it, nothing of the
# units writes through what another user may have put at the old name.
# The names of the network namespaces the bench makes (/run/netns) are
# that mount namespace's alone, and end with it, a killed bench's too.  A
# view refused there removes what was made here.
made_args=()
[ -z "$made_from" ] || made_args=(--made "$made_from")
exec unshare --mount -- bash "$top/scripts/in-unit-view.sh" ${made_args[@]+"${made_args[@]}"} --own /run/netns \
  "$dir_id" "$dir" "$top" "$build" -- \
  "$build/sim/kvr-two-units" "$dir" "$build/blocks/dowke/DOWKE" "$build/blocks/hedu/HEDU" "$build/tests/sim/SIMPROBE" 8</
