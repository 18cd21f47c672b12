#!/usr/bin/env bash
# Runs a command in the view of a unit's directory (unit-view.sh), for a
# run command that has no script part of its own inside the unit's mount
# namespace:
#   unshare --mount -- bash scripts/in-unit-view.sh <identity> <dir> [<path> ...] -- <command> [<arg> ...]
# It starts in <dir>, entered by the caller once judged, and takes it only
# when it is still the directory of that identity (<dev>:<inode>); each
# <path> the command reaches (the checkout, the programs) is bound where it
# lies under the covered directory.  The command runs in <dir>.
set -euo pipefail
self=${BASH_SOURCE[0]}
[[ $self == */* ]] || self=./$self
. "${self%/*}/trusted-path.sh"
. "${self%/*}/unit-view.sh"

[ $# -ge 4 ] || { echo "in-unit-view: usage: <identity> <dir> [<path> ...] -- <command> [<arg> ...]" >&2; exit 2; }
identity=$1 root=$2
shift 2
paths=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  paths+=("$1")
  shift
done
[ $# -ge 2 ] || { echo "in-unit-view: no command after --" >&2; exit 2; }
shift
hold_root "$identity" . ||
  { echo "in-unit-view: $(shown "$root") is no longer the directory that was judged; nothing started" >&2; exit 1; }
view_make "$root" ${paths[@]+"${paths[@]}"} ||
  { echo "in-unit-view: the view of $(shown "$root") cannot be made: $unsafe_why; nothing started" >&2; exit 1; }
exec "$@"
