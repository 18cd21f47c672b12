# The longest sandbox root the unit's programs take, sourced by the scripts
# that lay out or run a unit, so that a longer root is refused before
# anything is made or started: the names of a block's log files would not
# fit under it, and the blocks refuse to start.  What sets the bound is
# explained beside GEN_ROOT_MAX in framework/gen/GenBoardPath.h, which
# holds the same number.
# This file's directory by string operations alone, as trusted-path.sh
# finds its own: a $(...) would drop the newlines a checkout's name may
# end in.
root_max_dir=${BASH_SOURCE[0]}
[[ $root_max_dir == */* ]] || root_max_dir=./$root_max_dir
. "${root_max_dir%/*}/shown-text.sh"

# Bytes of KVR_ROOT, its trailing slashes left out.
KVR_ROOT_MAX=223

# The check of a root's length, as the other checks of a root: it passes a
# root of at most KVR_ROOT_MAX bytes (counted as bytes whatever the
# caller's locale) and fails a longer one, saying why in `unsafe_why`
# (root_length_ok "$root" || refuse "$unsafe_why").
root_length_ok() { # <path>
  local LC_ALL=C root=$1 len
  while [ "${#root}" -gt 1 ] && [ "${root%/}" != "$root" ]; do root=${root%/}; done
  len=${#root}
  ((len > KVR_ROOT_MAX)) || return 0
  escape "$root"
  unsafe_why="the root $escaped is $len bytes long; the unit's programs take a root of at most $KVR_ROOT_MAX bytes"
  return 1
}
