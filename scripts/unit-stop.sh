# The stop of a unit from outside its run, sourced by run-unit.sh:
# `--stop <root>`, and the keeper of a run without a PID namespace (the
# script started again as --stop, with KVR_UNIT_KEEPER), which stops the
# unit once its run ended without stopping it (SIGKILL).  A unit without a
# PID namespace is only what its run recorded and what carries its run's
# record (KVR_UNIT_OF_RUN, "<pid> <start>" of the run command): the root's
# name alone tells nothing, since a unit started anew by that name (after
# the root was moved, or once the run ended) has the same KVR_ROOT.  The
# passes that end the unit's programs by name serve the run's own stop too.
# Needs from its caller (run-unit.sh): `root` and `root_shown` (judged),
# `kept` and `kept_root` (unit-start.sh's taken_over); `say` and `die`;
# the root's state, `state_file` and `state_value`; the judged root held,
# `no_root_dir`, `hold_judged_root` and `recorded_run`; the root's lock,
# `root_holder` (into `holder`) and `run_alive`; `remove_unit_queues`; and
# the sourced run-unit-proc.sh, trusted-path.sh (others_write,
# nothing_foreign_within), shown-text.sh and unit-view.sh (hold_root,
# root_in_place).

# Whether the process is the caller's (or root's) and has KVR_ROOT=<root>
# in its environment.
of_root() { proc_ours "$1" && env_of "$1" KVR_ROOT && [ "$env_value" = "$root" ]; }

# Whether the process is of the root and of the run of that record: the
# caller's (or root's), with KVR_ROOT=<root> and KVR_UNIT_OF_RUN=<record>.
# No record, no process of it.
of_run() { # <pid> <record>
  [ -n "$2" ] && of_root "$1" && env_of "$1" KVR_UNIT_OF_RUN && [ "$env_value" = "$2" ]
}

# Runs a pass that signals what is left (it sets `found` to 1 when there
# was something, and is given its round) up to 30 times, a tenth of a
# second apart, until a pass finds nothing.  Fails when the first found
# nothing.
until_none_left() { # <pass>
  local n had=1
  for ((n = 0; n < 30; n++)); do
    found=0
    "$1" "$n"
    [ $found -eq 1 ] || return $had
    had=0
    sleep 0.1
  done
  return 0
}
# Every process named DOWKE of the root that the run of the record given
# started ends, and the process group each leads with it: SIGTERM, and
# SIGKILL to what is left after 1 s.  The run's own stop ends each of its
# own, found as the supervisor or not (one that had not detached or led
# its session yet when the run gave up on it); a DOWKE of the root that
# another run started is not its to end.  Fails when there was none.
end_dowkes_pass() { # <round>
  local pid sig=TERM
  [ "$1" -lt 10 ] || sig=KILL
  procs_named DOWKE
  for pid in "${named[@]}"; do
    of_run "$pid" "$dowkes_of" && read_stat "$pid" || continue
    found=1
    [ "${stat[2]}" != "$pid" ] || kill -$sig -- "-$pid" 2>/dev/null || true
    kill -$sig "$pid" 2>/dev/null || true
  done
}
end_root_dowkes() { # <record of the run whose DOWKEs alone end>
  local found dowkes_of=$1
  until_none_left end_dowkes_pass
}
# Whatever of the unit's programs that run started still runs for the
# root once the recorded processes are stopped (what no record names: a
# fake or block forked as the run ended, say) ends too, found by its name,
# the root's KVR_ROOT and the run's record, each named on the output (the
# run's error file, for the keeper).  Fails when there was none.
UNIT_PROGRAMS=" DOWKE VORN TEPH FAROX HEDU FAKEPEER FAKEHOLMA "
end_programs_pass() { # <round>
  local dir pid
  for dir in "$proc_dir"/[0-9]*; do
    pid=${dir##*/}
    read_stat "$pid" && [ "${stat[0]}" != Z ] && [[ $UNIT_PROGRAMS == *" $stat_name "* ]] &&
      of_run "$pid" "$programs_of" || continue
    found=1
    [ "$1" -gt 0 ] || say "run-unit: pid $pid ($(shown "$stat_name")) of the unit was not in its record; ended too"
    kill -KILL "$pid" 2>/dev/null || true
  done
}
end_root_programs() { # <record of the run whose programs end>
  local found programs_of=$1
  until_none_left end_programs_pass
}

# Whether a process of that group has not ended (zombies have).
group_alive() { # <process group>
  ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}
# The supervisor's stop, the one of the run's own stop, its keeper's and
# --stop's: SIGINT to DOWKE, which stops its blocks without restarting
# them; whatever of its process group is left once it ended (5 s at most)
# gets SIGTERM, and what is left 3 s later SIGKILL.  <look> runs at each
# tenth of a second of the waits (the run's look at its root, which kills
# the unit at once once the root is moved).
stop_supervisor() { # <pid> <look>
  local n
  kill -INT "$1" 2>/dev/null || true
  for ((n = 0; n < 50; n++)); do
    alive "$1" || break
    "$2"
    sleep 0.1
  done
  kill -TERM -- "-$1" 2>/dev/null || true
  for ((n = 0; n < 30; n++)); do
    group_alive "$1" || return 0
    "$2"
    sleep 0.1
  done
  group_alive "$1" || return 0
  kill -KILL -- "-$1" 2>/dev/null || true
}

# Waits up to <tenths> tenths of a second for a recorded process to end.
await_end() { # <pid> <start> <tenths>
  local n
  for ((n = 0; n < $3; n++)); do
    recorded_alive "$1" "$2" || return 0
    sleep 0.1
  done
  ! recorded_alive "$1" "$2"
}

# A unit without a PID namespace whose run (of that record) is gone: the
# supervisor is stopped (stop_supervisor), and the recorded fakes get
# SIGKILL; each of them
# only where it is the root's and carries the run's record.  A supervisor
# not recorded yet (the run ended as it started it) is looked for among
# the run's processes, and waited for a moment while it detaches.  Now:
# all of it gets SIGKILL at once.  Fails when nothing of the unit ran.
stop_recorded() { # <record of the run> [now]
  local record=$1 now=${2:-} dowke dowke_start pid n ended=0
  [ -n "$record" ] || return 1
  read -r dowke dowke_start _ <<<"$(state_value dowke)" || true
  for ((n = 0; n < 20 && ${#dowke} == 0; n++)); do
    find_supervisor "$root" "$record"
    dowke=$supervisor
    [ -n "$dowke" ] || [ "$root_seen" -gt 0 ] || break
    [ -n "$dowke" ] || sleep 0.1
  done
  # A recorded one is that process still (its start time), not one that
  # took its pid later.
  if [ -n "$dowke" ] && { [ -z "$dowke_start" ] || recorded_alive "$dowke" "$dowke_start"; } &&
    of_run "$dowke" "$record"; then
    ended=1
    if [ -z "$now" ]; then
      stop_supervisor "$dowke" :
    else
      kill -KILL -- "-$dowke" 2>/dev/null || true
    fi
  fi
  # Now: the DOWKEs left are killed below, with the other programs.
  if [ -z "$now" ] && end_root_dowkes "$record"; then
    ended=1
  fi
  for pid in $(state_value fakes) $(sed -n 's/^others=//p' "$(state_file)" 2>/dev/null || true); do
    of_run "$pid" "$record" || continue
    ended=1
    kill -KILL "$pid" 2>/dev/null || true
  done
  if end_root_programs "$record"; then
    ended=1
  fi
  [ $ended -eq 1 ]
}

# The root the keeper holds (its working directory) judged as trusted_root
# judges a root by its name, but for the way to it, which the keeper no
# longer takes: the directory itself is the caller's, writable by no one
# else, and so is all in it.
held_root_trusted() {
  local uid gid mode
  read -r uid gid mode < <(stat -c '%u %g %a' . 2>/dev/null) || return 1
  [ "$uid" = "$UID" ] && ! others_write "$mode" "$gid" && nothing_foreign_within . "the root" "the root"
}
# The keeper's output goes to the run's error file, reached through the
# root it holds as its working directory; it is left where it was
# (nowhere) where that cannot be opened.  Only once the root held is known
# to be trusted (held_root_trusted): a link of another user's in its place
# would take the lines elsewhere.
keeper_to_error_file() {
  exec >>sim/run-unit.err 2>&1
}

# The keeper's ends without a stop, each for its reason.
# The root handed over is not the directory the run judged (gone before the
# keeper could hold it, or another put in its place): the run refuses the
# same root as it holds it, so it runs no unit there, and nothing by the
# root's name, not even its error file, is taken.
keeper_ends_unheld() {
  exit 0
}
# The run left no state of its own in the root held: it stopped its unit
# itself and removed its state, or the root was removed with its state,
# or a later run of the root wrote its own.  A root moved or removed may
# still hold programs the run started (forked as it ended): those end, by
# the root's old name and the run's record.
keeper_ends_without_state() { # <record of the run>
  local what="the keeper stops nothing"
  [ -z "$stop_now" ] ||
    what="the root was moved or removed: the keeper ends what is left of that run's programs"
  if held_root_trusted && keeper_to_error_file; then
    say "run-unit: its run (pid ${1%% *}) ended and left no state of its own in $root_shown (it stopped its unit itself, or the state is another run's); $what"
  fi
  [ -z "$stop_now" ] || end_root_programs "$1" || true
  exit 0
}
# Something in the root held is another user's, or others may write it:
# neither its state file (what to signal) nor its error file is trusted,
# and the keeper leaves the unit as it is.
keeper_ends_untrusted() {
  exit 0
}

# The keeper of a run without a PID namespace (`kept`, that run's
# record) waits for the run to end.  A run that stopped its unit removed
# its state; one that could not (SIGKILL) left it, and the keeper stops
# what it recorded.  It holds the root the run judged (handed over open as
# fd 7, with its identity in `kept_root`) as its working directory
# and takes the root's state and error files through that alone: once the
# root's owner moved it, its name may lead into another user's directory,
# planted with a state of theirs.  A unit whose root was moved or removed
# is killed at once (`stop_now`), as its run does: its programs open their
# files by the root's name, and so would the lines of a clean stop.  Such a
# root may have lost the state with it: what of the unit is left then is
# found by its programs' names, its KVR_ROOT and the run's record in their
# environment (the programs of a unit started anew by the old name are
# not its).  `kept` is the run's record.
keeper_awaits_run() {
  hold_root "$kept_root" /dev/fd/7 || keeper_ends_unheld
  exec 7<&-
  while recorded_alive $kept; do sleep 0.5; done
  root_in_place || stop_now=now
  [ "$(state_value run)" = "$kept" ] || keeper_ends_without_state "$kept"
  # The root was looked at before the run laid it out: what is in it now
  # is checked again before its state file is taken.
  held_root_trusted || keeper_ends_untrusted
  keeper_to_error_file || true
  if [ -z "$stop_now" ]; then
    say "run-unit: its run (pid ${kept%% *}) ended without stopping the unit of $root_shown; the keeper stops it"
  else
    say "run-unit: its run (pid ${kept%% *}) ended without stopping the unit of $root_shown, and the root was moved or removed; the keeper kills the unit at once"
  fi
}

# --stop <root>, and the keeper: the run named in the root's state is
# stopped as Ctrl-C stops it, and a unit without a PID namespace as it was
# recorded, only what that run started.  Ends the script.
stop_command() {
  local record run run_start ns ipc had=0 unrecorded=0
  stop_now=
  if [ -n "$kept" ]; then
    keeper_awaits_run
  else
    [ -d "$root" ] || die "$(no_root_dir)"
    # Its state file names what to signal: only the caller's own may.
    hold_judged_root "nothing stopped"
    recorded_run "nothing stopped"
    # A run that holds the root but has not recorded itself yet (it is
    # building, say) is the one a start is refused for: it is stopped too.
    if [ -z "$run" ] && root_holder && run_alive $holder; then
      read -r run run_start <<<"$holder"
      unrecorded=1
    fi
  fi
  record=$(state_value run)
  [ -z "${run:-}" ] || record="$run $run_start"
  read -r run run_start <<<"$record" || true
  ns=$(state_value ns)
  ipc=$(state_value ipc)
  # What the state holds of a run that has not recorded itself is an
  # earlier run's: its unit without a PID namespace and its queues are not
  # this run's to stop or remove.
  [ $unrecorded -eq 0 ] || ns= ipc=
  if recorded_alive "${run:-}" "${run_start:-}"; then
    had=1
    # The run stops its unit itself, as on Ctrl-C: it leaves the logs
    # before it tells the supervisor, so that the stop's lines stay in them
    # (within seconds; a sanitizer build on a busy machine may take 15 s).
    # One that does not end within 30 s is killed, and with it (in a PID
    # namespace) everything of the unit; without one, what it recorded is
    # stopped below.  A run stopped (Ctrl-Z, SIGSTOP) is woken to the
    # SIGTERM pending, and so is the process group it leads (a terminal's
    # job, with the keeper of its PID namespace).
    kill -TERM "$run" 2>/dev/null || true
    kill -CONT "$run" 2>/dev/null || true
    ! read_stat "$run" || [ "${stat[2]}" != "$run" ] || kill -CONT -- "-$run" 2>/dev/null || true
    await_end "$run" "$run_start" 300 || kill -KILL "$run" 2>/dev/null || true
    await_end "$run" "$run_start" 50 || true
  fi
  if [ "$ns" = none ] && stop_recorded "$record" $stop_now; then
    had=1
  fi
  [ "$ipc" != host ] || [ $had -eq 0 ] || remove_unit_queues
  rm -f "$(state_file)"
  if [ $had -eq 0 ]; then
    say "run-unit: no unit of $root_shown was running"
  else
    say "run-unit: the unit of $root_shown is stopped"
  fi
  exit 0
}
