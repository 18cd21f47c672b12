# The run command's readers of the process table, sourced by run-unit.sh.
# They read /proc without a fork (a busy machine makes each fork slow).
# proc_dir is where the process table is read.
proc_dir=/proc

# The fields of a process's stat after its name (its state first), into
# `stat`.  A process that ends while it is read can give a short or empty
# line: that counts as no process, so a caller never reads a field past the
# end of `stat`.
STAT_FIELDS_USED=20 # up to the start time, stat[19]
read_stat() { # <pid>
  local line
  stat=()
  { read -r line <"$proc_dir/$1/stat"; } 2>/dev/null || return 1
  case $line in *") "*) ;; *) return 1 ;; esac
  read -r -a stat <<<"${line##*) }"
  [ ${#stat[@]} -ge $STAT_FIELDS_USED ] || { stat=(); return 1; }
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
