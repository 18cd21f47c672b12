# The run command's readers of the process table, sourced by run-unit.sh.
# They read /proc without a fork (a busy machine makes each fork slow).
# proc_dir is where the process table is read.
proc_dir=/proc

# The fields of a process's stat after its name (its state first), into
# `stat`, and its name into `stat_name`.  A process that ends while it is
# read can give a short or empty line: that counts as no process, so a
# caller never reads a field past the end of `stat`.
STAT_FIELDS_USED=20 # up to the start time, stat[19]
read_stat() { # <pid>
  local line
  stat=()
  stat_name=
  { read -r line <"$proc_dir/$1/stat"; } 2>/dev/null || return 1
  case $line in *" ("*") "*) ;; *) return 1 ;; esac
  read -r -a stat <<<"${line##*) }"
  [ ${#stat[@]} -ge $STAT_FIELDS_USED ] || { stat=(); return 1; }
  # The name may itself hold ") ": it ends at the last one.
  stat_name=${line#*(}
  stat_name=${stat_name%) *}
}
# Whether a process runs as the caller or as root (real and effective
# uid): only those can be a unit the caller started.  Another user's
# process that takes a unit's name and environment must neither block a
# start nor be signalled as the unit's.  `proc_uid` is its real uid.
proc_ours() { # <pid>
  local key real eff rest
  proc_uid=
  { while read -r key real eff rest; do
    [ "$key" != Uid: ] || break
  done <"$proc_dir/$1/status"; } 2>/dev/null || return 1
  [ "$key" = Uid: ] || return 1
  proc_uid=$real
  { [ "$real" = "$UID" ] || [ "$real" = 0 ]; } && { [ "$eff" = "$UID" ] || [ "$eff" = 0 ]; }
}
# The pids of the caller's (or root's) processes of that name, into
# `named`, and those of other users into `named_others`, read from the
# process table itself: the search runs in the shell, with no program to
# start for each look (slow on a busy machine) and nothing it leaves out
# unsaid.
procs_named() { # <name>
  local dir
  named=()
  named_others=()
  for dir in "$proc_dir"/[0-9]*; do
    read_stat "${dir##*/}" && [ "$stat_name" = "$1" ] || continue
    if proc_ours "${dir##*/}"; then
      named+=("${dir##*/}")
    else
      named_others+=("${dir##*/}")
    fi
  done
  return 0
}
# Whether the process runs (a zombie does not).
alive() { read_stat "$1" && [ "${stat[0]}" != Z ]; }
# The start time of a process (in clock ticks since boot), so that a
# recorded pid is not taken for another process that got it later.
proc_start() { read_stat "$1" && echo "${stat[19]}"; }
# Whether a recorded "<pid> <start>" is that process, still running.
recorded_alive() { # <pid> <start>
  [ -n "${1:-}" ] && [ -n "${2:-}" ] && read_stat "$1" && [ "${stat[19]}" = "$2" ] && [ "${stat[0]}" != Z ]
}
# A variable of a process's environment, into `env_value` (empty when it
# has none).  Read to its end in the shell: a reader that stops at the
# first match would leave its writer to die of SIGPIPE.
env_of() { # <pid> <name>
  local var
  env_value=
  { while IFS= read -r -d '' var; do
    [ "${var%%=*}" != "$2" ] || { env_value=${var#*=}; return 0; }
  done <"$proc_dir/$1/environ"; } 2>/dev/null || true
  return 0
}
# The supervisor DOWKE of a root, into `supervisor`: the process named
# DOWKE with KVR_ROOT=<root> that leads a session of its own (it detached;
# its forks for the blocks share its session until they become the blocks);
# empty when none runs.  Given a run's record, only a DOWKE that run
# started (KVR_UNIT_OF_RUN=<record>) is taken: a DOWKE of the root that
# another run started is not that run's to stop.  `root_first` is the
# first DOWKE taken, whether or not it leads its session yet (across
# DOWKE's detach and between a fork of it and the block's exec there are
# several for a moment); `root_seen` counts the others that do not lead
# one; `passed_pids` and `passed_why` say which processes named DOWKE were
# not taken, and why (another user's, whatever its environment).  The one
# way the run, its stop and its keeper find a unit's supervisor.
find_supervisor() { # <root> [<record of the run>]
  local pid
  supervisor=
  root_first=
  root_seen=0
  passed_pids=()
  passed_why=()
  procs_named DOWKE
  for pid in "${named_others[@]}"; do
    proc_ours "$pid" || true
    passed_pids+=("$pid")
    passed_why+=("it runs as uid ${proc_uid:-unknown}, neither yours nor root's")
  done
  for pid in "${named[@]}"; do
    env_of "$pid" KVR_ROOT
    if [ "$env_value" != "$1" ]; then
      passed_pids+=("$pid")
      passed_why+=("KVR_ROOT is ${env_value:-not in its environment}")
      continue
    fi
    if [ -n "${2:-}" ]; then
      env_of "$pid" KVR_UNIT_OF_RUN
      if [ "$env_value" != "$2" ]; then
        passed_pids+=("$pid")
        passed_why+=("another run started it")
        continue
      fi
    fi
    if ! read_stat "$pid"; then
      passed_pids+=("$pid")
      passed_why+=("it ended")
      continue
    fi
    [ -n "$root_first" ] || root_first=$pid
    if [ "${stat[3]}" != "$pid" ]; then
      root_seen=$((root_seen + 1))
      passed_pids+=("$pid")
      passed_why+=("it does not lead a session of its own (state ${stat[0]})")
    else
      supervisor=$pid
      return 0
    fi
  done
  return 0
}
