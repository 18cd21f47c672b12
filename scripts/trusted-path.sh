# Whether a path can be trusted, sourced by the scripts that lay out or
# run a unit: a user who could change the path or what it leads to could
# have the unit (which may run as root) run programs of theirs or write
# through links of theirs.  What the refusals name is escaped for the
# terminal (shown-text.sh).
# This file's directory by string operations alone: dirname or a $(...)
# would drop the newlines a checkout's name may end in, and source the
# files of the directory named without them.
trusted_dir=${BASH_SOURCE[0]}
[[ $trusted_dir == */* ]] || trusted_dir=./$trusted_dir
trusted_dir=${trusted_dir%/*}
. "$trusted_dir/shown-text.sh"
. "$trusted_dir/whole-output.sh"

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
# named as the caller, that no other user can take (the group_* questions
# below, each true when it finds someone).  Asked once.
private_group() { # <gid>
  [ "$1" = "$my_gid" ] || return 1
  if [ -z "$my_private" ]; then
    my_private=no
    if [ -n "$my_name" ] && [ "$my_group" = "$my_name" ] && group_entries "$1" &&
      ! group_is_anothers_primary "$1" && ! group_lists_another && ! group_shadow_names_another &&
      ! group_joins_by_password; then
      my_private=yes
    fi
  fi
  [ "$my_private" = yes ]
}
# The entries of the group's number, into `group_lines`, and the shadow
# group file's entries of their names, into `shadow_lines`: from the full
# listings and asked by number and by name too, since a directory service
# may answer a lookup but leave its groups out of the listings (and a
# lookup by number gives its first entry alone).  The shadow file is read
# where it can be (root, who needs it most).  Fails when the groups cannot
# be listed.
group_entries() { # <gid>
  local listing names name
  listing=$(getent group 2>/dev/null) || return 1
  # A key that is not found fails getent: it adds nothing.
  listing+=$'\n'$({ getent group -- "$1"; getent group -- "$my_group"; } 2>/dev/null || true)
  group_lines=$(awk -F: -v gid="$1" '$3 == gid' <<<"$listing")
  names=$(awk -F: '!seen[$1]++ { print $1 }' <<<"$group_lines")
  listing=$(getent gshadow 2>/dev/null) || listing=
  while IFS= read -r name; do
    [ -z "$name" ] || listing+=$'\n'$(getent gshadow -- "$name" 2>/dev/null || true)
  done <<<"$names"
  shadow_lines=$(awk -F: -v names="$names" 'BEGIN { n = split(names, l, "\n"); for (i = 1; i <= n; i++) ours[l[i]] = 1 }
    $1 in ours' <<<"$listing")
}
# A member list (the group files' "a,b,c") that names another than the caller.
awk_another='function another(list, m, n, i) {
  n = split(list, m, ",")
  for (i = 1; i <= n; i++) if (m[i] != "" && m[i] != me) return 1
  return 0
}'
# Whether another user has the group as primary group: a user made with
# another's group shares it unlisted.  Only the listing tells.
group_is_anothers_primary() { # <gid>
  local users
  users=$(getent passwd 2>/dev/null) || return 0
  awk -F: -v gid="$1" -v uid="$UID" '$4 == gid && $3 != uid { found = 1 } END { exit !found }' <<<"$users"
}
# Whether an entry of the group's number (a second name's included) lists
# another user as member.
group_lists_another() {
  awk -F: -v me="$my_name" "$awk_another"' another($4) { found = 1 } END { exit !found }' <<<"$group_lines"
}
# Whether the shadow group file lists another user as member or
# administrator of one of the group's names.
group_shadow_names_another() {
  awk -F: -v me="$my_name" "$awk_another"' another($3) || another($4) { found = 1 } END { exit !found }' <<<"$shadow_lines"
}
# Whether a password lets anyone join the group (newgrp): one in the group
# file ("x" sends to the shadow file, "!" and "*" lock) or the shadow file.
group_joins_by_password() {
  awk -F: '$2 != "x" && $2 != "" && $2 !~ /^[!*]/ { found = 1 } END { exit !found }' <<<"$group_lines" ||
    awk -F: '$2 != "" && $2 !~ /^[!*]/ { found = 1 } END { exit !found }' <<<"$shadow_lines"
}
# Whether a directory of that mode and group can be written by others, by
# its mode alone (an access ACL's mask shows as its group bits: see
# trusted_path's look).
others_write() { # <mode> <gid>
  ((8#$1 & 8#002)) || { ((8#$1 & 8#020)) && ! private_group "$2"; }
}
# The mode does not show all who may write.  With an access ACL its group
# bits are the ACL's mask, which an entry's write must pass: an entry
# naming another user or group grants write only through a mode with group
# write, and only such a mode sends the way to the ACLs' look
# (acl-writers.py, once for the whole way: python starts slowly).  There
# the owning group's write is its own entry's, the mask only limiting it:
# a mask of rwx over group::r-x lets no one in.  A default ACL shows
# nowhere and all made in the directory inherits it: the caller's own
# path's is looked at always.
whole_output realpath -e -- "$trusted_dir" || return 1
acl_writers=$whole/acl-writers.py
trusted_path() { # <path> <what it is, named> [mine | above]
  local p=$1 way=() modes=() looked=() paths=() group_writes=() i=0 uid gid mode last name what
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
    way_name "$i"
    if [ $i -eq $last ] && [ "${3:-}" = mine ] && [ "$uid" != "$UID" ]; then
      unsafe_why="$name is not yours but uid $uid's"
    elif [ "$uid" != "$UID" ] && [ "$uid" != 0 ]; then
      unsafe_why="$name is uid $uid's"
    elif ((8#$mode & 8#002)) && write_counts "$i" "$mode"; then
      unsafe_why="$name can be written by others (mode $mode)"
    else
      modes[i]=$mode
      # Group write is the owning group's where there is no ACL, which
      # only the look tells: until then, the group's that is not private
      # is noted (`group_writes`).
      if ((8#$mode & 8#020)) && write_counts "$i" "$mode"; then
        looked+=("$i")
        paths+=("$p")
        private_group "$gid" || group_writes+=("$i")
      elif [ $i -eq $last ] && [ "${3:-}" = mine ]; then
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
  acls_let_no_one_in "${3:-}"
}
# What trusted_path names the i-th directory of its way, into `name`.
way_name() { # <i>
  escape "${way[$1]}"
  name="$escaped, on the way to $what,"
  [ "$1" -ne $last ] || name=$what
}
# Whether a write the i-th directory's mode grants others counts: always at
# the path itself, on the way unless the directory is sticky (as /tmp).
write_counts() { # <i> <mode>
  [ "$1" -eq $last ] || ((!(8#$2 & 8#1000)))
}
# acl-writers.py's lines for the paths, into `acl_lines`: its lines alone
# are read, a warning on its stderr is no writer.  Where python fails,
# what it said, into `acl_failure`, and fails.
read_acls() { # [--default] -- <path>...
  acl_lines=$(python3 -I -S "$acl_writers" "$@" 2>/dev/null) && return 0
  acl_failure=$(python3 -I -S "$acl_writers" "$@" 2>&1 >/dev/null)
  return 1
}
# trusted_path's look at the ACLs of `paths` (the `looked` directories of
# its way): true when none lets another write.
acls_let_no_one_in() { # [mine | above]
  local found n acl kind id who
  # ls marks a file with an ACL of either kind ("+" after its mode), and
  # takes a fraction of python's start: python reads only what has one.
  # Without, the mode's group write is the owning group's.  Names are one
  # line each (-q); a failing ls leaves the look to python.
  if found=$(ls -ldnq -- "${paths[@]}" 2>/dev/null) && [[ ! $'\n'$found =~ $'\n'[^\ ]{10}\+ ]]; then
    [ ${#group_writes[@]} -gt 0 ] || return 0
    way_name "${group_writes[0]}"
    unsafe_why="$name can be written by others (mode ${modes[${group_writes[0]}]})"
    return 1
  fi
  # What cannot be read is not known to be safe: a failing python too.
  read_acls $([ "$1" != mine ] || echo --default) -- "${paths[@]}" || {
    unsafe_why="the ACLs on the way to $what cannot be read (python3 $(shown "$acl_writers") fails: $(shown "$acl_failure"))"
    return 1
  }
  found=$acl_lines
  while read -r n acl kind id; do
    [ -n "$n" ] || continue
    [[ $n =~ ^[0-9]+$ ]] && [ -n "${looked[$n]:-}" ] ||
      { unsafe_why="the ACLs on the way to $what cannot be read (acl-writers.py says $(shown "$n"))"; return 1; }
    i=${looked[$n]}
    way_name "$i"
    case $acl.$kind in
    error.*)
      unsafe_why="$name cannot be looked at (its ACL: $kind${id:+ $id})"
      return 1
      ;;
    default.*) [ "$i" -eq $last ] || continue ;;
    esac
    ! writer_is_own "$kind" "$id" || continue
    writer_name "$kind" "$id"
    case $acl in
    mode) unsafe_why="$name can be written by others (mode ${modes[$i]})" ;;
    default) unsafe_why="$name lets $who write what is made in it (its default ACL)" ;;
    *) unsafe_why="$name can be written by $who through its ACL" ;;
    esac
    return 1
  done <<<"$found"
  return 0
}
# Whether a writer acl-writers.py names is the caller: the caller's or
# root's uid, the caller's private group.
writer_is_own() { # <user | group | other> <id>
  case $1 in
  user) [ "$2" = "$UID" ] || [ "$2" = 0 ] ;;
  group) private_group "$2" ;;
  *) return 1 ;;
  esac
}
# A writer acl-writers.py names, as a refusal names it, into `who`.
writer_name() { # <user | group | other> <id>
  case $1 in
  user) who="uid $2" ;;
  group) who="gid $2" ;;
  *) who=others ;;
  esac
}

# Whether all inside a directory (below it: the directory itself is
# trusted_path's) is the caller's (or root's) and writable by no one else,
# as git refuses a repository another user owns: another user's file in a
# unit's root, a checkout or a build tree, or one others can write, would
# have what runs there (the unit, cmake, make, ninja, the programs built,
# as root too) write through their links or run their programs.  Links
# and sockets are judged by owner alone here (their modes grant nothing;
# a tree judged whole judges its links where they lead: tree_trusted).
# A directory's default ACL is looked at too (default_acls_within).
# Group write counts as others' but for the caller's private group (a
# umask of 002): only where the strict walk finds the caller's group's
# write, the group is asked after (slow: it lists the groups and users)
# and the tree walked again without it.  An ACL naming another user shows
# in the mode only as group write (its mask), so there what has that write
# is listed too (ls marks an ACL).  Each walk is one find, stopped at the
# first found, no process a file.  Where not, it says why in `unsafe_why`,
# naming what it found escaped (another user may have chosen the name),
# and fails: 1 for what it found, 2 when the directory cannot be looked
# through.  A file removed as find passes (a log piece rotated away) is no
# fault.
nothing_foreign_within() { # <dir> <the directory, named and shown> <where, for what is found>
  # Bytes of no character of the locale are matched too.
  local found LC_ALL=C
  found=$(find -P "$1" -ignore_readdir_race -mindepth 1 \( \( ! -uid "$UID" ! -uid 0 \) -o \( ! -type l ! -type s -perm /022 \) \) \
    -printf '%U %G %m %p.' -quit 2>&1) || { unsafe_why="$2 cannot be looked through ($(shown "$found"))"; return 2; }
  [ -n "$found" ] || { default_acls_within "$@"; return; }
  # The "." keeps the newlines a name may end in.
  [[ $found =~ ^([0-9]+)\ ([0-9]+)\ ([0-7]+)\ (.*)\.$ ]] ||
    { unsafe_why="$2 cannot be looked through (find says $(shown "$found"))"; return 2; }
  if [ "${BASH_REMATCH[2]}" = "$my_gid" ] && ((!(8#${BASH_REMATCH[3]} & 8#002))) &&
    { [ "${BASH_REMATCH[1]}" = "$UID" ] || [ "${BASH_REMATCH[1]}" = 0 ]; } && private_group "$my_gid"; then
    group_write_within "$@" || return
    default_acls_within "$@"
    return
  fi
  found=${BASH_REMATCH[4]}
  unsafe_why="$(shown "$found") (uid ${BASH_REMATCH[1]}, mode ${BASH_REMATCH[3]}), in $3, is another user's or can be written by others$(shared_objects_hint "$found")"
  return 1
}
# What a refusal of a file under .git/objects adds: a local clone
# hard-links the objects of the repository it was cloned from, which keep
# their owner, and the refusal alone would not say how to come by one's
# own.
shared_objects_hint() { # <path refused>
  [[ $1 != */.git/objects/* ]] ||
    echo " (a local clone shares another user's objects: clone with git clone --no-hardlinks, or have the files given to you)"
}
# nothing_foreign_within's walk for the caller's private group, whose
# write is the caller's alone but where an ACL lets others in.
group_write_within() { # <dir> <the directory, named and shown> <where, for what is found>
  local found LC_ALL=C
  found=$(find -P "$1" -ignore_readdir_race -mindepth 1 \( \( ! -uid "$UID" ! -uid 0 \) -o \
    \( ! -type l ! -type s \( -perm /002 -o \( -perm /020 ! -gid "$my_gid" \) \) \) \) \
    -printf '%p (uid %U, mode %m)' -quit 2>&1) || { unsafe_why="$2 cannot be looked through ($(shown "$found"))"; return 2; }
  if [ -n "$found" ]; then
    unsafe_why="$(shown "$found"), in $3, is another user's or can be written by others$(shared_objects_hint "$found")"
    return 1
  fi
  # The first with an ACL ("+" after its mode), its name kept whole: the
  # records end in NUL, and a "." keeps the newlines a name may end in.
  # sed stops at it, which may fail ls and find: a record found is the answer.
  found=$(set -o pipefail; find -P "$1" -ignore_readdir_race -mindepth 1 ! -type l ! -type s -perm /020 \
    -exec ls -dn --zero --time-style=+@ -- {} + 2>/dev/null | LC_ALL=C sed -z -n '/^[^ ]\{10\}+/{s/$/./p;q}' | tr -d '\0') ||
    [ -n "$found" ] || { unsafe_why="$2 cannot be looked through (find or ls fails)"; return 2; }
  [ -n "$found" ] || return 0
  [[ $found =~ ^[^\ ]{10}\+\ +[0-9]+\ +[0-9]+\ +[0-9]+\ +[0-9,\ ]+\ @\ (.*)\.$ ]] && found=${BASH_REMATCH[1]}
  unsafe_why="$(shown "$found"), in $3, has group write and an ACL, which may let others write it"
  return 1
}
# A default ACL, which what is made in a directory afterwards inherits,
# shows nowhere in the mode: a directory (the one walked too: trusted_path
# looks at a default ACL only on a root) whose default ACL lets
# another user or group, or others, write hands them what cmake, ninja or
# the unit makes there later.  One walk of the directories, ls marking
# those with an ACL of either kind ("+" after the mode) a batch at a time,
# a fraction of python's start: python (acl-writers.py) reads the default
# ACLs of the marked alone, once for all.  ls fails on a directory removed
# as find passes, which is no fault; any other failure (a name past the
# system's length, say) leaves a directory unjudged, which fails the walk.
# ls's own words end each of its lines, so a name cannot pass for a removal.
# Where one lets another write, says
# why in `unsafe_why`, naming it escaped, and fails: 1 for what it found,
# 2 when the directory cannot be looked through.
default_acls_within() { # <dir> <the directory, named and shown> <where, for what is found>
  local listed=() marked=() line found n acl kind id who LC_ALL=C
  # The records end in NUL, the last the walk's status: a name may hold
  # any other byte.
  mapfile -d '' listed < <(
    find -P "$1" -ignore_readdir_race -type d \
      -exec sh -c '{ LC_ALL=C ls -dn --zero --time-style=+@ -- "$@" 2>&1 >&3 | grep -v -q -e ": No such file or directory\$" && exit 1; } 3>&1; exit 0' sh {} + 2>/dev/null
    printf '%s\0' "$?"
  )
  [ "${listed[-1]:-}" = 0 ] || { unsafe_why="$2 cannot be looked through (find fails)"; return 2; }
  unset 'listed[-1]'
  for line in "${listed[@]}"; do
    [[ $line =~ ^[^\ ]{10}\+\ +[0-9]+\ +[0-9]+\ +[0-9]+\ +[0-9]+\ @\ (.*)$ ]] && marked+=("${BASH_REMATCH[1]}")
  done
  [ ${#marked[@]} -gt 0 ] || return 0
  # What cannot be read is not known to be safe: a failing python too.
  read_acls --default -- "${marked[@]}" ||
    { unsafe_why="$2 cannot be looked through (python3 $(shown "$acl_writers") fails: $(shown "$acl_failure"))"; return 2; }
  found=$acl_lines
  while read -r n acl kind id; do
    [ -n "$n" ] || continue
    [[ $n =~ ^[0-9]+$ ]] && [ -n "${marked[$n]+is}" ] ||
      { unsafe_why="$2 cannot be looked through (acl-writers.py says $(shown "$n"))"; return 2; }
    case $acl in
    error) unsafe_why="$(shown "${marked[$n]}"), in $3, cannot be looked at (its ACL: $kind${id:+ $id})"; return 2 ;;
    default) ! writer_is_own "$kind" "$id" || continue ;;
    *) continue ;; # the mode's walk judged the access ACL's mask
    esac
    writer_name "$kind" "$id"
    unsafe_why="$(shown "${marked[$n]}"), in $3, lets $who write what is made in it (its default ACL)"
    return 1
  done <<<"$found"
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
    # way is moved or replaced by a link.  The "." kept through $(...)
    # keeps the newlines its name may end in.
    whole_output env pwd -P 2>/dev/null || { unsafe_why="$what is relative to a working directory that is gone"; return 1; }
    dir=$whole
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
    whole_output readlink -- "$link" || { unsafe_why="$what leads through $link_shown, which cannot be read"; return 1; }
    target=$whole
    [[ $target != /* ]] || dir=/
    from_link=$target${from_link:+/$from_link}
  done
  resolved=$dir
}
# Opens <path> for reading, into `opened` (the descriptor), a plain file
# alone: a FIFO's open would wait.  What is judged then is the open file
# itself, which its name may no longer lead to: its `opened_uid`,
# `opened_gid`, `opened_mode` (octal) and `opened_id` (device:inode).
# Where not, says why in `unsafe_why` (naming it as <named>) and fails: 2
# for no plain file, before or once opened, 1 when it cannot be opened or
# looked at.
open_plain() { # <path> <named>
  local fd kind
  if [ ! -f "$1" ]; then
    unsafe_why="$(shown "$2") is no plain file"
    return 2
  elif ! exec {fd}<"$1"; then
    unsafe_why="$(shown "$2") cannot be opened"
    return 1
  fi 2>/dev/null
  { read -r opened_uid opened_gid opened_mode opened_id && read -r kind; } < \
    <(stat -L -c $'%u %g %a %d:%i\n%F' -- "/proc/self/fd/$fd" 2>/dev/null) || kind=
  case $kind in
  'regular file' | 'regular empty file')
    opened=$fd
    return 0
    ;;
  '') unsafe_why="$(shown "$2") cannot be looked at once opened" ;;
  *) unsafe_why="$(shown "$2") is no plain file" ;;
  esac
  exec {fd}<&-
  [ -z "$kind" ] || return 2
  return 1
}
# A path something is run from or built in: resolved (into `resolved`),
# its links judged on the way, and held to trusted_path's rule.
trusted_resolved() { # <path> <what it is, named>
  resolve_path "$1" "$2" && trusted_path "$resolved" "$2"
}
# A directory something is built in or run from (a checkout, a build
# tree), judged whole: resolved (into `resolved`) with its links judged on
# the way, held to trusted_path's rule, and all inside it to
# nothing_foreign_within's: cmake, make and ninja run what they find there
# (makefiles, build.ninja, CMakeLists.txt, the programs built), as the
# caller.  Inside the checkout judged whole already (trusted_checkout),
# nothing is walked again.  Where not, says why in `unsafe_why` and fails.
trusted_tree() { # <path> <what it is, named>
  resolve_path "$1" "$2" || return 1
  local dir=$resolved
  tree_trusted "$dir" "$2" || return 1
  resolved=$dir
}
# trusted_tree of a path resolved already.  A tree whose link leads to
# another is judging it (`walking`): a link back leads where it is judged
# already.
tree_trusted() { # <resolved path> <what it is, named>
  trusted_path "$1" "$2" || return 1
  ! within_judged "$1" || return 0
  local shown_tree walking=("${walking[@]}" "$1")
  shown_tree=$(shown "$2")
  nothing_foreign_within "$1" "$shown_tree" "$shown_tree" || return 1
  links_within_trusted "$1" "$2"
}
# A symbolic link inside a tree judged whole is judged where it leads: a
# repository may hold links (git makes them as it checks out), and one of
# the caller's that leads to another user's file would have cmake or the
# run (as root) take theirs.  Each link is resolved (resolve_path: every
# link on its way judged) and must lead to something that exists: inside
# the tree (or one judging it, or the checkout judged) it is judged
# already; elsewhere it is held to trusted_path's rule, and a directory is
# judged whole in turn (tree_trusted), once a run (`judged_more`).  The
# links of a unit's root are the layout's own, leading to the board's
# paths inside the unit's view: the root is walked by
# nothing_foreign_within alone.  One find lists the links: most trees
# have none or few.  Where not, says why in `unsafe_why` and fails.
links_within_trusted() { # <resolved dir> <the directory, named>
  local links=() link resolved tree
  mapfile -d '' links < <(find -P "$1" -ignore_readdir_race -mindepth 1 -type l -print0 2>/dev/null; printf '%s\0' "$?")
  [ "${links[-1]:-}" = 0 ] || { unsafe_why="$(shown "$2") cannot be looked through (find fails)"; return 1; }
  unset 'links[-1]'
  for link in "${links[@]}"; do
    resolve_path "$link" "the symbolic link $link" || return 1
    if [ ! -e "$resolved" ]; then
      unsafe_why="the symbolic link $(shown "$link") leads where nothing is ($(shown "$resolved"))"
      return 1
    fi
    for tree in "${walking[@]}"; do
      ! path_within "$resolved" "$tree" || continue 2
      # One that holds a tree being judged would be walked for ever (a
      # link to "/" or "..": the whole machine).
      ! path_within "$tree" "$resolved" ||
        { unsafe_why="the symbolic link $(shown "$link") leads to $(shown "$resolved"), which holds $(shown "$tree")"; return 1; }
    done
    ! within_judged "$resolved" || continue
    if [ -d "$resolved" ]; then
      tree_trusted "$resolved" "$resolved (where the symbolic link $link leads)" || return 1
      judged_more+=("$resolved")
    else
      trusted_path "$resolved" "$resolved (where the symbolic link $link leads)" || return 1
    fi
  done
}
# The checkout the script runs from, judged whole (trusted_tree) once a
# run, into `judged_tree`: a directory resolved inside it (a build
# directory of it) was walked with it.  A script run by another that has
# judged it is told so by KVR_JUDGED_CHECKOUT (its resolved path), which
# spares the second walk alone: the caller's own setting.  Where not,
# says why in `unsafe_why` and fails.
judged_tree=
judged_more=()
trusted_checkout() { # <resolved checkout>
  judged_tree=
  judged_more=()
  if [ "${KVR_JUDGED_CHECKOUT:-}" != "$1" ]; then
    tree_trusted "$1" "the checkout $1" || return 1
  fi
  judged_tree=$1
}
# Whether a resolved path is the checkout judged whole or inside it, or
# inside a tree a link of it led to (`judged_more`).
within_judged() { # <resolved path>
  local tree
  [ -n "$judged_tree" ] || return 1
  for tree in "$judged_tree" "${judged_more[@]}"; do
    ! path_within "$1" "$tree" || return 0
  done
  return 1
}
# Whether a resolved path is the directory or inside it.
path_within() { # <resolved path> <resolved directory>
  local LC_ALL=C
  [ "$1" = "$2" ] || [ "${1:0:${#2}+1}" = "$2/" ] || [ "$2" = / ]
}
# A build directory named by the caller's setting (KVR_BUILD_DIR),
# resolved (into `resolved`, absolute) and judged whole (trusted_tree).
# Fails with 2 when it is no directory, with 1 and `unsafe_why` set where
# another user could change it.
given_build_trusted() { # <path>
  resolve_path "$1" "the build directory $1" || return 1
  local dir=$resolved
  [ -d "$dir" ] || return 2
  tree_trusted "$dir" "the build directory $dir" || return 1
  resolved=$dir
}
# A build directory, which may not exist yet, resolved (into `resolved`):
# where it exists, judged whole (trusted_tree); where not, the way to it,
# its missing directories into `to_make` (missing_parts) for make_missing,
# which makes them one at a time.  Where not, says why in `unsafe_why` and
# fails.
trusted_build() { # <path> <what it is, named>
  resolve_path "$1" "$2" || return 1
  missing_parts "$resolved"
  if [ ${#to_make[@]} -eq 0 ]; then
    tree_trusted "$resolved" "$2"
  else
    trusted_path "$existing" "$2" above
  fi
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
# Makes the directories of `to_make` (missing_parts), one at a time, mode
# 0755 whatever the umask, the first made into `made_from`.  One that is
# there by then was made meanwhile by someone else, who could change what
# is in it, and is not taken, though it may be gone again by the time it
# is looked at: mkdir's own error (C locale) tells.  That, or another error
# of mkdir's, says why in `unsafe_why` and fails; what was made stays, for
# the caller to remove from `made_from`.
make_missing() { # <who makes them, as "this start">
  local part why
  made_from=
  for part in "${to_make[@]}"; do
    if ! why=$(LC_ALL=C mkdir -m 0755 -- "$part" 2>&1); then
      if [[ $why == *': File exists' ]] || [ -e "$part" ] || [ -L "$part" ]; then
        unsafe_why="$(shown "$part") was made meanwhile, not by $1"
      else
        unsafe_why="$(shown "$part"): $(shown "${why##*: }")"
      fi
      return 1
    fi
    [ -n "$made_from" ] || made_from=$part
  done
}

# Whether a root's name can be carried as the unit carries it: its
# directories go into PATH lists (a ":" would split it there, and put the
# part before it, which anyone may make under /tmp, in front of the unit's
# own programs) and into line-by-line records (a newline would split it).
# Where not, says why in `unsafe_why` and fails.
root_name_ok() { # <path> <what it is, named>
  local why=
  case $1 in
  *:*) why='holds ":", which would split it in the PATH of the unit' ;;
  *$'\n'*) why='holds a newline, which would split it in the unit'"'"'s records' ;;
  *) return 0 ;;
  esac
  unsafe_why="$(shown "$2") $why"
  return 1
}
# Whether a resolved root stands apart from the checkout <top>: not the
# machine's "/", not the checkout or inside it (a unit's files would mix
# with the sources), not a directory that holds the checkout.  Where not,
# says why in `unsafe_why` and fails.
root_apart() { # <resolved root> <resolved checkout> <what it is, named>
  local LC_ALL=C what
  what=$(shown "$3")
  if [ "$1" = / ]; then
    unsafe_why="$what is the machine's /"
  elif [ "$1" = "$2" ] || [ "${1:0:${#2}+1}" = "$2/" ]; then
    unsafe_why="$what is inside the checkout $(shown "$2")"
  elif [ "${2:0:${#1}+1}" = "$1/" ]; then
    unsafe_why="$what holds the checkout $(shown "$2")"
  else
    return 0
  fi
  return 1
}
