#!/usr/bin/env bash
# Runs a command in the view of a unit's directory (unit-view.sh), for a
# run command that has no script part of its own inside the unit's mount
# namespace:
#   unshare --mount -- bash scripts/in-unit-view.sh [--made <path>] [--own <dir>] \
#     <identity> <dir> [<path> ...] -- <command> [<arg> ...] 8</
# It starts in <dir>, entered by the caller once judged, and takes it only
# when it is still the directory of that identity (<dev>:<inode>) and its
# name, as the machine resolves it (the machine's / on fd 8), still leads
# there; each <path> the command reaches (the checkout, the programs),
# given as the caller judged it (resolved: a link's name is not followed
# here), is bound where it lies under the covered directory, and so are
# the directories of the caller's PATH, as for scripts/run-unit.sh
# (view_unit).  The command runs in <dir>.
#   --made <path>  the first directory the caller made for <dir>: a start
#                  refused here removes it, through the machine's /, while
#                  <dir>'s name there still leads to the directory held
#   --own <dir>    a directory of the machine's (made when missing) that
#                  gets an empty tmpfs of the namespace's own: what the
#                  command makes there (the names of its network
#                  namespaces, say) is its alone and ends with it
set -euo pipefail
self=${BASH_SOURCE[0]}
[[ $self == */* ]] || self=./$self
. "${self%/*}/trusted-path.sh"
. "${self%/*}/unit-view.sh"

usage_error() {
  echo "in-unit-view: $1; usage: [--made <path>] [--own <dir>] <identity> <dir> [<path> ...] -- <command> [<arg> ...]" >&2
  exit 2
}
made= own=()
while [ $# -gt 0 ]; do
  case $1 in
  --made) [ $# -ge 2 ] || usage_error "--made needs a path"; made=$2; shift 2 ;;
  --own) [ $# -ge 2 ] || usage_error "--own needs a directory"; own+=("$2"); shift 2 ;;
  *) break ;;
  esac
done
[ $# -ge 4 ] || usage_error "too few arguments"
identity=$1 root=$2
shift 2
paths=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  paths+=("$1")
  shift
done
[ $# -ge 2 ] || usage_error "no command after --"
shift
[ ! -e "/proc/self/fd/$VIEW_MACHINE_FD" ] || machine_root=/proc/self/fd/$VIEW_MACHINE_FD

# A refusal: what the caller made for <dir> goes, as long as it is still
# the directory held at the name made.
refuse() {
  echo "in-unit-view: $*; nothing started" >&2
  [ -z "$made" ] || [ $root_held -eq 0 ] || ! root_in_place || rm -rf -- "$machine_root$made"
  exit 1
}
hold_root "$identity" . && root_in_place || refuse "$(shown "$root") is no longer the directory that was judged"
for dir in ${own[@]+"${own[@]}"}; do
  [ -d "$dir" ] || mkdir -m 0755 -- "$dir" 2>/dev/null || refuse "$(shown "$dir") cannot be made"
  why=$(mount -t tmpfs -o mode=0755 kvr-own "$dir" 2>&1) || refuse "$(shown "$dir") cannot be given a tmpfs ($(shown "$why"))"
done
view_unit in-unit-view "$root" ${paths[@]+"${paths[@]}"} || refuse "the view of $(shown "$root") cannot be made: $unsafe_why"
exec "$@" 8<&-
