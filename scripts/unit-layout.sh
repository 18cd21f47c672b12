# Whether a layout may take a directory, sourced by the scripts that lay
# out a unit (run-unit.sh, run-two-units.sh): the layout writes its
# programs, links and settings there, and the units write, rotate and
# remove files under it.  A directory is taken when it is empty, or when an
# earlier layout left its mark there (the layout program writes it before
# anything else, and judges the directory the same way itself); one holding
# anything else is the caller's, and nothing of it may be overwritten
# without a word.
# This file's directory by string operations alone, as trusted-path.sh
# finds its own: a $(...) would drop the newlines a checkout's name may
# end in.
unit_layout_dir=${BASH_SOURCE[0]}
[[ $unit_layout_dir == */* ]] || unit_layout_dir=./$unit_layout_dir
. "${unit_layout_dir%/*}/shown-text.sh"

# Each mark is a file under the directory and its whole text, newline
# included, as the programs write it and compare it: kvr-sample-unit's
# (SAMPLE_LAYOUT_MARK in sim/unit/SampleUnit.h), and, from a layout older
# than that mark, its own copy of the version line it wrote (which nobody
# edits); kvr-two-units' (NET_BENCH_MARK in sim/netbench/NetBench.h),
# and, from a layout older than that mark, the NPU's hosts file as the
# bench has always written it (NET_BENCH_EARLIER_FILE).
LAYOUT_MARK=/sim/sample-unit.mark
LAYOUT_MARK_TEXT=$'laid out by kvr-sample-unit\n'
EARLIER_LAYOUT_FILE=/sim/layout/version.ini
EARLIER_LAYOUT_TEXT=$'KVR-SIM 1.0.0\n'
TWO_UNITS_MARK=/two-units.mark
TWO_UNITS_MARK_TEXT=$'laid out by kvr-two-units\n'
TWO_UNITS_EARLIER_FILE=/npu/etc/hosts
TWO_UNITS_EARLIER_TEXT=$'127.0.0.1 localhost\n10.77.0.1 npu-unit\n10.77.0.2 gwu-unit\n'

# Whether a plain file (not a link) holds that text, whole and byte for
# byte: a first line alone would take a file the programs refuse.
file_holds() { # <file> <text>
  [ -f "$1" ] && [ ! -L "$1" ] && cmp -s -- "$1" <(printf '%s' "$2")
}

# Whether a layout may take the directory: it is empty, or one of the
# given marks holds its text.  Where not, says why in `unsafe_why`
# (naming the directory as <what> and the units as <who>) and fails.
laid_out_before() { # <dir> <what> <who> <mark> <text> [<mark> <text> ...]
  local dir=$1 what=$2 who=$3 found
  shift 3
  local first=$1
  found=$(find "$dir" -mindepth 1 -maxdepth 1 -printf x -quit 2>&1) ||
    { unsafe_why="$what $(shown "$dir") cannot be looked through ($(shown "$found"))"; return 1; }
  [ -n "$found" ] || return 0
  while [ $# -ge 2 ]; do
    ! file_holds "$dir$1" "$2" || return 0
    shift 2
  done
  unsafe_why="$what $(shown "$dir") holds files but no mark of an earlier layout ($(shown "$dir$first")): $who would overwrite files of yours there; give an empty or new directory (or none, for a fresh one under /tmp)"
  return 1
}
