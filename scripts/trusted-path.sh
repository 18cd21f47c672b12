# Whether a path can be trusted, sourced by the scripts that lay out or
# run a unit: a user who could change the path or what it leads to could
# have the unit (which may run as root) run programs of theirs or write
# through links of theirs.  What the refusals name is escaped for the
# terminal (shown-text.sh).
. "$(dirname "${BASH_SOURCE[0]}")/shown-text.sh"

# Whether a path can be trusted (trusted_path below): every directory on
# the way to it must be the caller's or root's and writable by no one else
# (a sticky one, as /tmp, only on the way); the path itself too, and the
# caller's own when asked.  Where not, it says why in `unsafe_why` and
# fails; a path that does not exist fails as well.  Group write counts as
# others' but for the caller's own private group (a umask of 002).  The
# path is taken as it is: resolve_path below first.
my_group=$(id -gn 2>/dev/null || true)
my_name=$(id -un 2>/dev/null || true)
my_gid=$(id -g)
my_private=
# Whether the group is the caller's private one: the caller's primary group,
# named as the caller, that no other user can take: none has it as primary
# group (a user made with another's group shares it unlisted), is listed in
# it (in any entry of its number, a second name included) or administers it
# in the shadow group file, and none can join it by a password (newgrp).
# The shadow file is read where it can be (root, who needs it most); the
# group and user lists are asked once.
private_group() { # <gid>
  local users groups names shadows
  [ "$1" = "$my_gid" ] || return 1
  if [ -z "$my_private" ]; then
    my_private=no
    if [ "$my_group" = "$my_name" ] && users=$(getent passwd 2>/dev/null) && groups=$(getent group 2>/dev/null) &&
      ! awk -F: -v gid="$1" -v uid="$UID" '$4 == gid && $3 != uid { found = 1 } END { exit !found }' <<<"$users" &&
      names=$(awk -F: -v gid="$1" -v me="$my_name" '$3 == gid {
          print $1
          if (($4 != "" && $4 != me) || ($2 != "x" && $2 != "" && $2 !~ /^[!*]/)) taken = 1
        } END { exit taken }' <<<"$groups"); then
      shadows=$(getent gshadow 2>/dev/null) || shadows=
      if ! awk -F: -v names="$names" -v me="$my_name" 'BEGIN { n = split(names, list, "\n"); for (i = 1; i <= n; i++) ours[list[i]] = 1 }
          ($1 in ours) && (($2 != "" && $2 !~ /^[!*]/) || ($3 != "" && $3 != me) || ($4 != "" && $4 != me)) { found = 1 }
          END { exit !found }' <<<"$shadows"; then
        my_private=yes
      fi
    fi
  fi
  [ "$my_private" = yes ]
}
# Whether a directory of that mode and group can be written by others.
others_write() { # <mode> <gid>
  ((8#$1 & 8#002)) || { ((8#$1 & 8#020)) && ! private_group "$2"; }
}
# The mode does not show all who may write.  With an access ACL its group
# write is the ACL's mask, which an entry's write must pass too: an entry
# naming another user or group grants write only through a mode with group
# write, and only such a mode sends the way to the ACLs' look
# (acl-writers.py, once for the whole way: python starts slowly).  A
# default ACL shows nowhere and all made in the directory inherits it: the
# caller's own path's is looked at always.
acl_writers=$(realpath -e -- "$(dirname -- "${BASH_SOURCE[0]}")")/acl-writers.py
trusted_path() { # <path> <what it is, named> [mine | above]
  local p=$1 way=() looked=() paths=() i=0 n uid gid mode last name what found acl kind id who
  escape "$2"
  what=$escaped
  while :; do
    way=("$p" "${way[@]}")
    [ "$p" != / ] || break
    p=${p%/*}
    [ -n "$p" ] || p=/
  done
  last=$((${#way[@]} - 1))
  [ "${3:-}" != above ] || last=$((last + 1))
  while read -r uid gid mode; do
    p=${way[$i]}
    escape "$p"
    name="$escaped, on the way to $what,"
    [ $i -ne $last ] || name=$what
    if [ $i -eq $last ] && [ "${3:-}" = mine ] && [ "$uid" != "$UID" ]; then
      unsafe_why="$name is not yours but uid $uid's"
    elif [ "$uid" != "$UID" ] && [ "$uid" != 0 ]; then
      unsafe_why="$name is uid $uid's"
    elif others_write "$mode" "$gid" && { [ $i -eq $last ] || ((!(8#$mode & 8#1000))); }; then
      unsafe_why="$name can be written by others (mode $mode)"
    else
      # As with the mode, others may add to a sticky directory on the way.
      if { ((8#$mode & 8#020)) && { [ $i -eq $last ] || ((!(8#$mode & 8#1000))); }; } ||
        { [ $i -eq $last ] && [ "${3:-}" = mine ]; }; then
        looked+=("$i")
        paths+=("$p")
      fi
      i=$((i + 1))
      continue
    fi
    return 1
  done < <(stat -c '%u %g %a' -- "${way[@]}" 2>/dev/null)
  [ $i -eq ${#way[@]} ] || { unsafe_why="$what cannot be looked at"; return 1; }
  [ ${#paths[@]} -gt 0 ] || return 0
  # ls marks a file with an ACL of either kind ("+" after its mode), and
  # takes a fraction of python's start: python reads only what has one.
  # Names are one line each (-q); a failing ls leaves the look to python.
  found=$(ls -ldnq -- "${paths[@]}" 2>/dev/null) && [[ ! $'\n'$found =~ $'\n'[^\ ]{10}\+ ]] && return 0
  # What cannot be read is not known to be safe: a failing python too.
  # Its lines alone are read: a warning on its stderr is no writer.
  found=$(python3 -I -S "$acl_writers" $([ "${3:-}" != mine ] || echo --default) -- "${paths[@]}" 2>/dev/null) || {
    found=$(python3 -I -S "$acl_writers" $([ "${3:-}" != mine ] || echo --default) -- "${paths[@]}" 2>&1 >/dev/null)
    escape "$found"
    unsafe_why="the ACLs on the way to $what cannot be read (python3 $(shown "$acl_writers") fails: $escaped)"
    return 1
  }
  while read -r n acl kind id; do
    [ -n "$n" ] || continue
    [[ $n =~ ^[0-9]+$ ]] && [ -n "${looked[$n]:-}" ] ||
      { unsafe_why="the ACLs on the way to $what cannot be read (acl-writers.py says $(shown "$n"))"; return 1; }
    i=${looked[$n]}
    escape "${way[$i]}"
    name="$escaped, on the way to $what,"
    [ "$i" -ne $last ] || name=$what
    case $acl.$kind in
    error.*)
      unsafe_why="$name cannot be looked at (its ACL: $kind${id:+ $id})"
      return 1
      ;;
    default.*) [ "$i" -eq $last ] || continue ;;
    esac
    case $kind in
    user) [ "$id" != "$UID" ] && [ "$id" != 0 ] || continue ;;
    group) ! private_group "$id" || continue ;;
    esac
    [ "$kind" = user ] && who="uid $id" || who="gid $id"
    if [ "$acl" = default ]; then
      [ "$kind" != other ] || who=others
      unsafe_why="$name lets $who write what is made in it (its default ACL)"
    else
      unsafe_why="$name can be written by $who through its ACL"
    fi
    return 1
  done <<<"$found"
  return 0
}

# Whether all inside a directory a unit is laid out in (below it: the
# directory itself is trusted_path's) is the caller's (or root's) and
# writable by no one else, links included: another user's file there, or
# one others can write, would have the unit write through their links or
# run their programs.  Where not, it says why in `unsafe_why`, naming
# what it found escaped (another user may have chosen the name), and fails:
# 1 for what it found, 2 when the directory cannot be looked through.  A
# file removed as find passes (a log piece rotated away) is no fault.
nothing_foreign_within() { # <dir> <the directory, named and shown> <where, for what is found>
  local found
  found=$(find -P "$1" -ignore_readdir_race -mindepth 1 \( \( ! -uid "$UID" ! -uid 0 \) -o \( ! -type l ! -type s -perm /022 \) \) \
    -printf '%p (uid %U, mode %m)' -quit 2>&1) || { unsafe_why="$2 cannot be looked through ($(shown "$found"))"; return 2; }
  [ -n "$found" ] || return 0
  unsafe_why="$(shown "$found"), in $3, is another user's or can be written by others"
  return 1
}

# The path as the kernel resolves it, into `resolved`: from the working
# directory as it really is when relative, one name at a time, "." and
# ".." as the kernel takes them, each symbolic link followed where it
# stands (its target absolute or relative, links in it followed in turn,
# MAX_LINKS at most), and what does not exist taken as written (as
# realpath -m does).  It is judged before anything is made or read through
# it: each link it follows must be the caller's or root's, in a directory
# held to trusted_path's rule, and in one others can write (sticky, as
# /tmp) the caller's or that directory owner's (the kernel's
# protected_symlinks rule); a link another user could make or change could
# lead the path anywhere.  A link it does not follow fails it, as does a
# path it cannot resolve, with why in `unsafe_why`.
MAX_LINKS=40
resolve_path() { # <path> <what it is, named>
  local rest=$1 from_link= dir comp link link_shown name target links=0 uid downer dgid dmode what
  escape "$2"
  what=$escaped
  [ -n "$1" ] || { unsafe_why="$what is an empty path"; return 1; }
  if [[ $1 == /* ]]; then
    dir=/
  else
    # The kernel's own answer (getcwd): the shell's pwd, -P too, resolves
    # the path it remembers, which leads elsewhere once a directory on the
    # way is moved or replaced by a link.
    dir=$(env pwd -P 2>/dev/null) || { unsafe_why="$what is relative to a working directory that is gone"; return 1; }
  fi
  while [ -n "$from_link" ] || [ -n "$rest" ]; do
    # The names a link leads to come before the rest of the path.
    if [ -n "$from_link" ]; then
      comp=${from_link%%/*}
      [[ $from_link == */* ]] && from_link=${from_link#*/} || from_link=
      name=
    else
      comp=${rest%%/*}
      [[ $rest == */* ]] && rest=${rest#*/} || rest=
      # The path's own last name: a link there is the path itself.
      name=
      [ -n "${rest//\//}" ] || name=$what
    fi
    case $comp in
    '' | .) continue ;;
    ..)
      dir=${dir%/*}
      [ -n "$dir" ] || dir=/
      continue
      ;;
    esac
    link=${dir%/}/$comp
    if [ ! -L "$link" ]; then
      dir=$link
      continue
    fi
    links=$((links + 1))
    [ $links -le $MAX_LINKS ] || { unsafe_why="$what leads through more than $MAX_LINKS symbolic links (a loop?)"; return 1; }
    escape "$link"
    link_shown=$escaped
    [ -n "$name" ] || name="$link_shown, on the way to $what,"
    { read -r uid _ _ && read -r downer dgid dmode; } < <(stat -c '%u %g %a' -- "$link" "$dir" 2>/dev/null) ||
      { unsafe_why="$name cannot be looked at"; return 1; }
    if [ "$uid" != "$UID" ] && [ "$uid" != 0 ]; then
      unsafe_why="$name is a symbolic link of uid $uid's"
      return 1
    fi
    escape "$dir"
    if others_write "$dmode" "$dgid"; then
      if ((!(8#$dmode & 8#1000))); then
        unsafe_why="$name is a symbolic link in $escaped, which others can write (mode $dmode)"
        return 1
      elif [ "$uid" != "$UID" ] && [ "$uid" != "$downer" ]; then
        unsafe_why="$name is a symbolic link of uid $uid's in $escaped, which others can write (mode $dmode) and uid $downer owns"
        return 1
      fi
    fi
    trusted_path "$dir" "$2" above || { unsafe_why+=" (it holds the symbolic link $link_shown)"; return 1; }
    target=$(readlink -- "$link" && echo .) || { unsafe_why="$what leads through $link_shown, which cannot be read"; return 1; }
    target=${target%$'\n.'}
    [[ $target != /* ]] || dir=/
    from_link=$target${from_link:+/$from_link}
  done
  resolved=$dir
}
# A path something is run from or built in: resolved (into `resolved`),
# its links judged on the way, and held to trusted_path's rule.
trusted_resolved() { # <path> <what it is, named>
  resolve_path "$1" "$2" && trusted_path "$resolved" "$2"
}
# The directories of a path that do not exist yet, outermost first, into
# `to_make`, and the first one above them that exists (or is a link), into
# `existing`: what a caller makes one at a time, once `existing` is judged.
missing_parts() { # <path>
  local part=$1
  to_make=()
  while [ ! -e "$part" ] && [ ! -L "$part" ]; do
    to_make=("$part" "${to_make[@]}")
    part=${part%/*}
    [ -n "$part" ] || part=/
  done
  existing=$part
}
