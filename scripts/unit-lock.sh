# One run at a time holds a unit's directory, sourced by the run commands
# (run-unit.sh for its root, run-two-units.sh for the bench's directory),
# with run-unit-proc.sh sourced before it.  The caller has the directory
# as its working directory, its run's record ("<pid> <start>") in its
# environment as KVR_UNIT_OF_RUN from its start on, and says a refusal
# with `die`; `made_from` names what the start made (nothing of it is
# removed once another run holds it), `root_shown` the root as shown.

# One run at a time holds a root, from before anything is built or laid
# out to its end: a lock (flock) on the root directory itself, taken
# through the directory the run holds as its working directory (never by
# its name again).  A second start is refused at once, however early the
# first one is (its supervisor shows some 10 s after the start).  The lock
# is the open directory on fd 6: the run's part in the unit's
# namespaces and its keeper inherit it, and the keeper keeps it until it
# has ended the unit; the unit's programs start with it closed, so that
# nothing of the unit holds the root once its run and keeper are gone.
lock_held_root() {
  exec 6<. && flock -n 6 && return 0
  exec 6<&-
  return 1
}
# The run that holds the root held, into `holder` ("<pid> <start>"): a
# run holds its root as its working directory and carries its record
# (KVR_UNIT_OF_RUN), and so do its part in the unit's namespaces and its
# keeper.  The kernel's table of locks names no more than the flock
# program that took the lock.  The run itself where it still runs (the
# caller's or root's process whose record is its own), else the run named
# by what of it holds the root; this process is none of them.  Fails when
# none is found.
root_holder() {
  local dir pid
  holder=
  for dir in "$proc_dir"/[0-9]*; do
    pid=${dir##*/}
    [ "$pid" != $$ ] && [ "$dir/cwd" -ef . ] && proc_ours "$pid" || continue
    env_of "$pid" KVR_UNIT_OF_RUN
    [[ $env_value == [0-9]*" "[0-9]* ]] || continue
    holder=$env_value
    [ "${holder%% *}" != "$pid" ] || return 0
  done
  [ -n "$holder" ]
}
# Whether "<pid> <start>" is a run command still running: the caller's
# (or root's) process of that start whose environment names it as that
# run (KVR_UNIT_OF_RUN).
run_alive() { # <pid> <start>
  recorded_alive "${1:-}" "${2:-}" && proc_ours "$1" && env_of "$1" KVR_UNIT_OF_RUN && [ "$env_value" = "$1 $2" ]
}
# The root held is the run's alone, or the start is refused, naming what
# runs there (a unit of the root, or the caller's words for it, "is"
# or "are" included) and what is locked (the root, or the caller's).  A
# run that has ended leaves the lock to its keeper for a moment as that
# ends (a second or so after a clean stop): that is waited for (some
# seconds).
take_root() { # [<what runs there> <what is locked>]
  local n pid running=${1:-"a unit of $root_shown is"} locked=${2:-"the root $root_shown"}
  lock_held_root && return 0
  # Another run holds it: the root, even one this start made, is that
  # run's now.
  made_from=
  for ((n = 0; n < 30; n++)); do
    root_holder || true
    [ -n "$holder" ] && ! run_alive $holder || break
    sleep 0.1
    lock_held_root && return 0
  done
  # Anyone who may read the root may lock it: a lock that no run of the
  # caller's holds is said as such.
  [ -n "$holder" ] ||
    die "$locked is locked, but by no run of yours (another user's process may hold the lock: see /proc/locks); nothing started"
  pid=${holder%% *}
  die "$running starting or running (run pid $pid); nothing started"
}
