# The unit's view of its root, sourced by the run commands after
# trusted-path.sh.
#
# The unit's programs open their files by the root's name, again and again
# (a log at each rotation, the fake API server's status many times a
# second).  A name is only as good as the directories on its way: once the
# root's owner moves or removes it, another user who may write a directory
# on that way (/tmp, for a fresh root) can put a tree of links of theirs at
# the old name, and a program of the unit, running as root, would write
# through them before anyone could notice the move.  So the unit does not
# reach its root through the machine's directories: in a mount namespace
# of its own, the topmost directory on the root's way that another user
# may write (else the root's parent) is covered by a tmpfs of the unit's,
# the way down to the root is made again inside it, and the directory the
# run holds is bound there.  Nothing done outside the namespace to the root
# or to any directory above it then changes what a path of the unit's
# opens.  Whatever else the unit reaches under the covered directory (the
# checkout, the programs, a file a setting names) is bound the same way,
# each from a descriptor opened before the cover hides it.

# The descriptor the machine's / is handed down on, opened before the
# unit's mount namespace is made: inside the view the root's name always
# leads to the root, and only the machine's own lookup of it tells whether
# its owner moved or removed it.
VIEW_MACHINE_FD=8
# The prefix that has a path looked up as the machine sees it: empty
# outside the unit's mount namespace.
machine_root=

# Whether the root is held (its identity checked) as the working
# directory: from then on the run reaches its own files through ".", never
# by a name that may lead elsewhere once the root is moved.
root_held=0
hold_root() { # <identity> [<directory>]
  cd -P -- "${2:-$root}" 2>/dev/null && [ "$(stat -c %d:%i . 2>/dev/null)" = "$1" ] || return 1
  root_held=1
}
# The root as the run reaches its own files in it: held, or by its name.
root_dir() {
  if [ $root_held -eq 1 ]; then echo .; else echo "$root"; fi
}
# Whether the root's name, as the machine resolves it, still leads to the
# root held (not through a link of its own): always, where none is held.
root_in_place() {
  [ $root_held -eq 0 ] || { [ ! -L "$machine_root$root" ] && [ "$machine_root$root" -ef . ]; }
}

# The topmost directory on the way to <path> (itself not included) that a
# user other than the caller may write, or that is sticky (as /tmp: anyone
# may make a name there once it is free), into `open_dir`; empty when no
# other user can make a name anywhere on the way.  "/" is never one: the
# machine's root directory cannot be covered.
view_open_dir() { # <absolute path>
  local p=$1 way=() mode gid i
  open_dir=
  while p=${p%/*} && [ -n "$p" ]; do way=("$p" "${way[@]}"); done
  [ ${#way[@]} -gt 0 ] || return 0
  i=0
  while read -r mode gid; do
    if ((8#$mode & 8#1000)) || others_write "$mode" "$gid"; then
      open_dir=${way[$i]}
      return 0
    fi
    i=$((i + 1))
  done < <(stat -c '%a %g' -- "${way[@]}" 2>/dev/null)
}

# The directory the view covers for <root>, into `cover`: the first that
# another user may write on the root's way, else the root's parent; empty
# for a root right under /, which has nothing above it to cover but /,
# where no one else makes a name.
view_cover() { # <root>
  view_open_dir "$1"
  cover=${open_dir:-${1%/*}}
}

# Makes the view, in the unit's own mount namespace (private, so nothing of
# it reaches the machine's), with the root held as the working directory:
# the covered directory (view_cover) gets a tmpfs, the root is bound where
# it was, and so is each other path the unit reaches that lies under the
# covered directory (one inside another, or inside the root, comes with
# it).  A path the root lies in (the covered directory, or one between it
# and the root) cannot be bound: it would hide the root behind the
# machine's directory of that name, whose root may be another user's by
# then.  Each bound path is then checked to be the directory or file
# bound there, and the root's name to lead to the root held.  Where it
# cannot, says why in `unsafe_why` and fails.
view_make() { # <root> [<other path the unit reaches> ...]
  local root=$1 cover path fd mode i j why
  local -a paths=("$1") fds=() given=()
  view_cover "$root"
  [ -n "$cover" ] || return 0
  # Each path is bound as it comes, never looked up again here: what the
  # caller judged comes resolved (a build directory that is a link to
  # elsewhere under the cover comes as where it leads); the run's PATH
  # directories come as view_path_dirs gives them.  Shorter first, so that
  # a path inside one taken already is known to come with it.
  given=("${@:2}")
  for i in $(for i in "${!given[@]}"; do echo "${#given[$i]} $i"; done | sort -n | cut -d' ' -f2); do
    path=${given[$i]}
    [ -n "$path" ] && view_under "$path" "$cover" || continue
    if view_under "$root" "$path" && [ "$path" != "$root" ]; then
      unsafe_why="$(shown "$path") would be bound over the way to the root $(shown "$root")"
      return 1
    fi
    for j in "${!paths[@]}"; do
      view_under "$path" "${paths[$j]}" && continue 2
    done
    paths+=("$path")
  done
  # Each opened now: once covered, their names lead nowhere.  The root is
  # the directory held, never its name again.
  for i in "${!paths[@]}"; do
    if [ "$i" -eq 0 ]; then
      exec {fd}<.
    elif ! exec {fd}<"${paths[$i]}"; then
      unsafe_why="$(shown "${paths[$i]}") cannot be opened"
      view_close
      return 1
    fi 2>/dev/null
    fds+=("$fd")
  done
  mode=$(stat -c %a -- "$cover" 2>/dev/null) || mode=755
  if ! why=$(mount -t tmpfs -o "mode=$mode" kvr-view "$cover" 2>&1); then
    unsafe_why="$(shown "$cover") cannot be covered ($(shown "$why"))"
    view_close
    return 1
  fi
  # In the order taken: none lies inside another.
  for i in "${!paths[@]}"; do
    view_place "${paths[$i]}" "${fds[$i]}" "$cover" || { view_close; return 1; }
  done
  # The root's descriptor is the directory held.
  for i in "${!paths[@]}"; do
    [ "${paths[$i]}" -ef "/proc/self/fd/${fds[$i]}" ] && [ ! -L "${paths[$i]}" ] && continue
    unsafe_why="the view's $(shown "${paths[$i]}") is not what was bound there"
    [ "$i" -ne 0 ] || unsafe_why="the view's $(shown "$root") is not the root held"
    view_close
    return 1
  done
  view_close
}
# The view of a run command's unit (view_make): the root, the paths given,
# and the directories of the run's own PATH (view_path_dirs), the same set
# for every run command.  <who> names the command in its lines.
view_unit() { # <who> <root> [<other path the unit reaches> ...]
  view_path_dirs "$1" "$2"
  view_make "$2" "${@:3}" ${path_dirs[@]+"${path_dirs[@]}"}
}
# The directories of the run's own PATH (the caller's), into `path_dirs`:
# the run's own commands still come from there inside the view, where one
# under the covered directory (the caller's ~/.local/bin, for a root in the
# home directory) is bound as well.  Each comes by its name, which is what
# the PATH holds, and, where a link on its way leads elsewhere, as where it
# leads too: a name inside another directory bound (a link in the
# checkout) leads there.  Only absolute ones that are there.  One the root
# lies in under the covered directory (/tmp on the PATH, for a root in
# /tmp), whether by name or where it leads, is left out, and a line on
# stderr says so: bound, it would hide the root (view_make).
view_path_dirs() { # <who> <root>
  local rest=$PATH dir cover
  path_dirs=()
  view_cover "$2"
  while [ -n "$rest" ]; do
    dir=${rest%%:*}
    [[ $rest == *:* ]] && rest=${rest#*:} || rest=
    [[ $dir == /* ]] && [ -d "$dir" ] || continue
    view_path_dir_take "$1" "$2" "$dir"
    ! whole_output realpath -e -- "$dir" 2>/dev/null || [ "$whole" = "$dir" ] || view_path_dir_take "$1" "$2" "$whole"
  done
}
view_path_dir_take() { # <who> <root> <dir>
  if [ -n "$cover" ] && [ "$3" != "$2" ] && view_under "$3" "$cover" && view_under "$2" "$3"; then
    printf "%s: %s of the run's PATH is left out of the unit's view: the way to the root %s goes through it\n" \
      "$1" "$(shown "$3")" "$(shown "$2")" >&2 2>/dev/null || true
    return 0
  fi
  path_dirs+=("$3")
}
# Whether <path> is <dir> or lies below it.
view_under() { # <path> <dir>
  [ "$1" = "$2" ] || [ "${1:0:${#2}+1}" = "$2/" ]
}
view_close() {
  for fd in "${fds[@]}"; do exec {fd}<&-; done
}
# Binds what descriptor <fd> holds at <path> in the covered directory,
# whose way down is made one directory at a time (in the unit's tmpfs, where
# no one else makes anything).  The descriptor's own path is handed over as
# it is (--no-canonicalize): read back, it would be a name again, and
# bind whatever now stands there.
view_place() { # <path> <fd> <covered directory>
  local part=$3 rest=${1:${#3}+1} comp why
  while [[ $rest == */* ]]; do
    comp=${rest%%/*}
    rest=${rest#*/}
    part+=/$comp
    [ -d "$part" ] || mkdir -m 0755 -- "$part" 2>/dev/null ||
      { unsafe_why="$(shown "$part") cannot be made in the unit's view"; return 1; }
  done
  part+=/$rest
  if [ -d "/proc/self/fd/$2" ]; then
    [ -d "$part" ] || mkdir -m 0755 -- "$part" 2>/dev/null
  else
    [ -e "$part" ] || : 2>/dev/null >"$part"
  fi
  why=$(mount --no-canonicalize --bind "/proc/self/fd/$2" "$part" 2>&1) ||
    { unsafe_why="$(shown "$1") cannot be placed in the unit's view ($(shown "$why"))"; return 1; }
}
