# The environment the unit's programs start with, sourced by run-unit.sh
# (after trusted-path.sh).  They start from an empty one (env -i) with an
# explicit list: the unit's settings the caller gave, those the run sets
# itself, the unit's fixed PATH, HOME, TERM, TZ and the locale.  Nothing else
# of the caller's reaches them: an LD_* variable would load another
# user's library into programs that may run as root, and a variable the
# caller set for something else (KVR_TEPH_CLI for a block run by hand,
# say) would change the unit without a word.

# The run-time options of the sanitizers, for programs built with them
# (scripts/test.sh --sanitize, --tsan): a unit run by the tests of such a
# build fails as its tests ask.
UNIT_SANITIZER_SETTINGS=(ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS)
# The settings of the caller's the unit's programs read (run-unit.sh
# --help gives each its meaning): passed on as given, but for the files,
# which are passed on as copies in the root (unit_setting_copies).
UNIT_CALLER_SETTINGS=(KVR_TEPH_START_TICKS KVR_TEPH_PASS_TICKS KVR_TEPH_CLI KVR_TEPH_CLI_PORT KVR_RECORD_MAX_BYTES
  KVR_CFG_KEY_FILE KVR_FAROX_CA_FILE "${UNIT_SANITIZER_SETTINGS[@]}")
# The settings that name a file the blocks read: the key of the encrypted
# configuration values, and the CA certificates of the https downloads,
# which decide which upgrade the unit takes.
UNIT_FILE_SETTINGS=(KVR_CFG_KEY_FILE KVR_FAROX_CA_FILE)
# What the run sets for its programs itself (its exports).
UNIT_RUN_SETTINGS=(KVR_ROOT QK_HOME KVR_HOSTNAME KVR_UNIT_RTP_BASE KVR_UNIT_OF_RUN KVR_ACCESS_KEY_FILE KVR_FAROX_TEMP
  KVR_FAROX_USB_SEC KVR_TEPH_IFNAME)
# The system's directories of the unit's PATH, in their order: those the
# blocks take tar, gzip, wget, gdb from.
UNIT_SYSTEM_DIRS=(/usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin)

# The system directories of UNIT_SYSTEM_DIRS that another user can change
# neither nor put a program in, as a PATH list in their order, into
# `unit_system_path`.  The unit's programs may run as root: a directory
# others could write, or one on a way others could change, would have them
# run another user's tar.  Each one left out is said on stdout; one that
# is not there is left out without a word.  Fails, with why in
# `unsafe_why`, when none is left.
unit_system_path_judge() {
  local dir
  unit_system_path=
  for dir in "${UNIT_SYSTEM_DIRS[@]}"; do
    [ -e "$dir" ] || [ -L "$dir" ] || continue
    if ! trusted_resolved "$dir" "$dir"; then
      printf "run-unit: %s is left out of the unit's PATH: %s\n" "$(shown "$dir")" "$unsafe_why" 2>/dev/null || true
    elif [ ! -d "$resolved" ]; then
      printf "run-unit: %s is left out of the unit's PATH: it is no directory\n" "$(shown "$dir")" 2>/dev/null || true
    else
      unit_system_path+=${unit_system_path:+:}$dir
    fi
  done
  [ -n "$unit_system_path" ] && return 0
  unsafe_why="none of the system's directories of the unit's PATH (${UNIT_SYSTEM_DIRS[*]}) can be trusted"
  return 1
}

# A file the unit takes, judged (trusted_resolved: its links resolved
# and judged on the way, the caller's or root's and writable by no one
# else, on a way no other user can change) and opened at once, into
# `opened` (the descriptor): the unit is handed a copy of what was
# judged, taken from the descriptor (unit_copy), never the file's name
# again, which leads elsewhere once its owner moves it and another user
# takes the name.  The open file itself must be a plain one, the
# caller's or root's, writable by no one else, and the one judged.
# Where not, says why in `unsafe_why` and fails (with 2 for no plain file).
judged_open() { # <path> <what it is, named>
  local path_id
  trusted_resolved "$1" "$2" || return 1
  open_plain "$resolved" "$1" || return
  path_id=$(stat -L -c %d:%i -- "$resolved" 2>/dev/null) || path_id=
  if [ "$opened_uid" != "$UID" ] && [ "$opened_uid" != 0 ]; then
    unsafe_why="$(shown "$1") is uid $opened_uid's once opened"
  elif others_write "$opened_mode" "$opened_gid"; then
    unsafe_why="$(shown "$1") can be written by others once opened (mode $opened_mode)"
  elif [ "$opened_id" != "$path_id" ]; then
    unsafe_why="$(shown "$1") was replaced as it was opened"
  else
    return 0
  fi
  exec {opened}<&-
  return 1
}

# Copies what descriptor <fd> holds to <file> (its directory made where
# missing), the mode of what was opened kept but for writes of others:
# under another name first, renamed onto <file>, so that no one ever
# reads a part of it and a link in its place is replaced, not followed.
# The descriptor is closed.  Where it cannot, says why in `unsafe_why`
# (naming the file as <name>) and fails.
unit_copy() { # <fd> <file> <name>
  local fd=$1 mode tmp=
  mode=$(stat -L -c %a -- "/proc/self/fd/$fd" 2>/dev/null) &&
    mkdir -p -- "${2%/*}" 2>/dev/null && tmp=$(mktemp -- "$2.XXXXXX" 2>/dev/null) &&
    cat <&"$fd" >"$tmp" 2>/dev/null && chmod "$(printf '%o' $((8#$mode & 8#0755)))" -- "$tmp" 2>/dev/null &&
    mv -f -- "$tmp" "$2" 2>/dev/null
  local status=$?
  exec {fd}<&-
  [ $status -eq 0 ] && return 0
  [ -z "$tmp" ] || rm -f -- "$tmp"
  unsafe_why="$(shown "$3") cannot be written"
  return 1
}

# A file a setting names, judged and opened (judged_open) for its copy in
# the root (unit_setting_copies).  Unset is the blocks' default;
# KVR_FAROX_CA_FILE=none skips the check of the certificates and names no
# file.  Where not, says why in `unsafe_why` and fails.
declare -A unit_setting_fds=()
unit_setting_file_judge() { # <setting>
  local name=$1 value
  [ -n "${!name+set}" ] || return 0
  value=${!name}
  [ "$name" != KVR_FAROX_CA_FILE ] || [ "$value" != none ] || return 0
  if [ -z "$value" ]; then
    unsafe_why="$name is set but empty: it names no file (unset it for the default)"
    return 1
  fi
  judged_open "$value" "$name's file $value" || case $? in
    2)
      unsafe_why="$name: $unsafe_why"
      return 1
      ;;
    *)
      unsafe_why+=": another user could change what the unit takes from it"
      return 1
      ;;
    esac
  unit_setting_fds[$name]=$opened
}
# The files the settings name, copied from what was judged into the root
# (held as the working directory) under sim/settings/<setting>, and the
# settings set to the copies, by the root's name: the unit opens nothing
# of them outside its root.  Where it cannot, says why in `unsafe_why`
# and fails.
UNIT_SETTINGS_DIR=/sim/settings
unit_setting_copies() { # <root>
  local name
  for name in "${!unit_setting_fds[@]}"; do
    unit_copy "${unit_setting_fds[$name]}" ".$UNIT_SETTINGS_DIR/$name" "$1$UNIT_SETTINGS_DIR/$name" || return 1
    unset "unit_setting_fds[$name]"
    export "$name=$1$UNIT_SETTINGS_DIR/$name"
  done
  unit_env_make "$unit_system_path"
}

# The caller's settings for the unit's programs, checked before anything
# is made or started: the values of the debug command line, the files the
# settings name (unit_setting_file_judge) and the system directories of the
# unit's PATH (unit_system_path_judge).  The run's part inside the unit's
# namespaces (told by "inner") is handed them as judged (the files
# copied into the root, the PATH as `unit_system_path`) and takes them as they are:
# in a user namespace of the unit's another user's files show as the
# overflow uid.  Ends with a first `unit_env` (unit_env_make).  Where not,
# says why in `unsafe_why` and fails.
unit_env_judge() { # [inner]
  local name
  case ${KVR_TEPH_CLI-0} in 0 | 1) ;; *)
    unsafe_why="KVR_TEPH_CLI: $(shown "$KVR_TEPH_CLI") is not 0 or 1"
    return 1
    ;;
  esac
  if [ -n "${KVR_TEPH_CLI_PORT+set}" ] &&
    ! { [[ $KVR_TEPH_CLI_PORT =~ ^[1-9][0-9]{0,4}$ ]] && [ "$KVR_TEPH_CLI_PORT" -le 65535 ]; }; then
    unsafe_why="KVR_TEPH_CLI_PORT: $(shown "$KVR_TEPH_CLI_PORT") is not a port (1 to 65535)"
    return 1
  fi
  if [ "${1:-}" = inner ]; then
    [ -n "${unit_system_path:-}" ] || { unsafe_why="the run's part in the unit's namespaces was handed no judged PATH"; return 1; }
  else
    for name in "${UNIT_FILE_SETTINGS[@]}"; do
      unit_setting_file_judge "$name" || return 1
    done
    unit_system_path_judge || return 1
  fi
  unit_env_make "$unit_system_path"
}

# The command prefix that starts a program of the unit, into `unit_env`:
# env -i, the PATH given, the caller's settings that are set, and, with
# "run", the settings the run exported by then; HOME, TERM, TZ and the locale
# (LANG, LC_*) as the caller has them.
unit_env_make() { # <PATH> [run]
  local name names=("${UNIT_CALLER_SETTINGS[@]}" HOME TERM TZ LANG)
  [ "${2:-}" != run ] || names+=("${UNIT_RUN_SETTINGS[@]}")
  unit_env=(env -i "PATH=$1")
  for name in "${names[@]}" $(compgen -v LC_); do
    # Only what the caller or the run exported: a shell variable of the
    # run's own is none of the unit's.
    [ -n "${!name+set}" ] && [[ ${!name@a} == *x* ]] || continue
    unit_env+=("$name=${!name}")
  done
}
