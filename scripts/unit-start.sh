# The run command's start of the unit's namespaces and of its keeper,
# sourced by run-unit.sh, and what the run's parts hand each other: the
# script runs again as the run's part inside the unit's namespaces, and as
# the keeper of a unit without a PID namespace (--stop with
# KVR_UNIT_KEEPER).  What one part tells the next goes through the
# environment, written by hand_over and read back, once, by taken_over.
# Needs from its caller: `self` (the script, by the checkout's path),
# `root`, `root_id`, `build`, `made_from`, `run_record`, `own_net`,
# `own_ipc`, `own_mnt`, `net_why`, `ipc_why`, `unit_system_path`
# (unit-env.sh), `user_args`, `inner_args`,
# `no_pidns_why`, `keeper`, and `proc_start` (run-unit-proc.sh).

# What a part is told: the run's part inside the unit's namespaces (in a
# PID namespace of the unit's, "pid", or only in its other namespaces,
# "ns"), or the keeper.  The keeper is handed the run's record and the
# identity of the root it is handed open; the run's part all that the
# outer part judged and made, so that it neither judges nor makes it
# again (and never reads the caller's strings again).
hand_over() { # inner <pid | ns> | keeper
  case $1 in
  inner)
    export KVR_UNIT_INNER=$2 KVR_UNIT_OWN_NET=$own_net KVR_UNIT_OWN_IPC=$own_ipc KVR_UNIT_NET_WHY="$net_why" \
      KVR_UNIT_IPC_WHY="$ipc_why" KVR_UNIT_OWN_USER=$((${#user_args[@]} > 0)) KVR_UNIT_OWN_MNT=$own_mnt KVR_BUILD_DIR=$build \
      KVR_UNIT_RUN="$run_record" KVR_UNIT_MADE_FROM="$made_from" KVR_UNIT_NO_PIDNS="$no_pidns_why" \
      KVR_UNIT_ROOT="$root" KVR_UNIT_ROOT_ID="$root_id" KVR_UNIT_KEEPER_PID="${keeper:-}" \
      KVR_UNIT_SYSTEM_PATH="$unit_system_path"
    ;;
  keeper) export KVR_UNIT_KEEPER="$run_record" KVR_UNIT_KEEPER_ROOT="$root_id" ;;
  esac
}
# What this part was handed, read once at its start and taken out of its
# environment (what it starts is told anew): `inner` is 1 in the run's
# part inside the unit's namespaces (`inner_ns` says which), `kept` the
# record of the run a keeper keeps (`kept_root` its root's identity);
# the outer part and --stop and --exec are handed nothing.  The root the
# run's part is to remove when its start is refused (`handed_made_from`)
# becomes its own only once it holds the root.
taken_over() {
  inner=0 inner_ns= root= root_id= build= own_net=0 own_ipc=0 own_mnt=0 net_why= ipc_why= own_user=0
  handed_made_from= keeper= kept= kept_root=
  if [ -n "${KVR_UNIT_INNER:-}" ]; then
    inner=1 inner_ns=$KVR_UNIT_INNER
    root=${KVR_UNIT_ROOT:-} root_id=${KVR_UNIT_ROOT_ID:-} build=${KVR_BUILD_DIR:-}
    own_net=${KVR_UNIT_OWN_NET:-0} own_ipc=${KVR_UNIT_OWN_IPC:-0} own_mnt=${KVR_UNIT_OWN_MNT:-0}
    net_why=${KVR_UNIT_NET_WHY:-} ipc_why=${KVR_UNIT_IPC_WHY:-} own_user=${KVR_UNIT_OWN_USER:-0}
    handed_made_from=${KVR_UNIT_MADE_FROM:-} run_record=${KVR_UNIT_RUN:-} no_pidns_why=${KVR_UNIT_NO_PIDNS:-}
    keeper=${KVR_UNIT_KEEPER_PID:-} unit_system_path=${KVR_UNIT_SYSTEM_PATH:-}
  fi
  kept=${KVR_UNIT_KEEPER:-} kept_root=${KVR_UNIT_KEEPER_ROOT:-}
  unset KVR_UNIT_INNER KVR_UNIT_ROOT KVR_UNIT_ROOT_ID KVR_UNIT_OWN_NET KVR_UNIT_OWN_IPC KVR_UNIT_OWN_MNT \
    KVR_UNIT_NET_WHY KVR_UNIT_IPC_WHY KVR_UNIT_OWN_USER KVR_UNIT_MADE_FROM KVR_UNIT_RUN KVR_UNIT_NO_PIDNS \
    KVR_UNIT_KEEPER_PID KVR_UNIT_SYSTEM_PATH KVR_UNIT_KEEPER KVR_UNIT_KEEPER_ROOT
}

# The unit's PID namespace (with a user namespace where a user without root
# may make one): the keeper is tied to this process by its parent-death
# signal and kills the namespace's first process when it ends, which takes
# the whole namespace with it.  This process passes a stop on to the first
# process, as SIGTERM, and ends with it.  The keeper ignores the hang-up
# and the terminal's keys; the first process has a session of its own, out
# of the terminal's reach: bash drops a SIGINT that a foreground command
# of its own caught (the supervisor's start, say), so Ctrl-C reaches the
# unit only as this SIGTERM.  It starts with every signal at its default.
# Ends the script with the run's status once the namespace could be made;
# else returns, with why not in `no_pidns_why`.
start_in_pid_namespace() {
  local ns_args ns_err ns_err_line status looks
  ns_args=("${user_args[@]}" --pid --mount-proc "${other_ns[@]}")
  # The check forks (the first process of the PID namespace mounts its
  # /proc) in the background: bash drops a Ctrl-C that a foreground command
  # outlived (a forking unshare holds SIGINT back), but not one that comes
  # while it waits for a job of its own.
  ns_err=$(mktemp)
  unshare "${ns_args[@]}" --fork true 2>"$ns_err" </dev/null &
  if wait $!; then
    rm -f "$ns_err"
    ns_args+=(--kill-child)
    # Its /proc is the unit's own, and so is its mount namespace: the
    # unit's view of its root is made there.
    own_mnt=1
    hand_over inner pid
    (
      trap '' HUP INT QUIT
      exec 9</proc # the machine's /proc, for the pids the terminal gives
      exec 8</     # the machine's /, for the look at the root's name
      exec setpriv --pdeathsig KILL -- unshare "${ns_args[@]}" -- setsid env --default-signal bash "$self" ${inner_args[@]+"${inner_args[@]}"}
    ) &
    keeper=$!
    # The run's part in the namespace has the root from here on: it
    # removes what was made for it, and its status is the run's.
    trap - EXIT
    # A stop is passed on again each second until the keeper ends: the
    # first process may not be there yet, or not hear it yet.
    stop_asked=
    trap 'stop_on INT' INT
    trap 'stop_on TERM' TERM
    trap 'stop_on HUP' HUP
    trap '' PIPE
    # Only plain waits for the keeper: bash keeps the status of a child it
    # reaped for them, where a `wait -n` naming a child already reaped
    # says "no such job" (and waits for the rest).
    looks=1
    while kill -0 "$keeper" 2>/dev/null; do
      if [ -n "$stop_asked" ]; then
        [ $((looks % 10)) -ne 0 ] || pass_on
        looks=$((looks + 1))
        sleep 0.1 &
        wait $! || true
      else
        wait "$keeper" || true
      fi
    done
    status=0
    wait "$keeper" || status=$?
    # The status of a stop is the signal's (Ctrl-C reached the unit's part
    # as SIGTERM), whatever the unit's part ended with: bash may take a
    # signal that comes as it expands a command substitution for a syntax
    # error (status 2).  Only a root moved meanwhile fails it (status 1).
    if [ $status -ne 1 ]; then
      case $stop_asked in
      INT) status=130 ;;
      TERM) status=143 ;;
      esac
    fi
    exit $status
  fi
  { read -r ns_err_line <"$ns_err"; } 2>/dev/null || ns_err_line=
  rm -f "$ns_err"
  no_pidns_why="none can be made here: unshare ${ns_args[*]} says ${ns_err_line:-nothing, and fails}"
}
# A stop (the first signal) passed on to the first process of the unit's
# PID namespace: SIGTERM, or SIGHUP for a hang-up, which stops it cleanly
# (status 0) once the unit started.
stop_on() { # <signal>
  [ -n "$stop_asked" ] || stop_asked=$1
  pass_on
}
pass_on() {
  local pid kids sig=TERM
  [ "$stop_asked" != HUP ] || sig=HUP
  # A run stopped (Ctrl-Z) stopped the keeper with it: it must go on to
  # end as the first process does.
  kill -CONT "$keeper" 2>/dev/null || true
  { read -r -a kids <"/proc/$keeper/task/$keeper/children"; } 2>/dev/null || true
  for pid in "${kids[@]}"; do kill -"$sig" "$pid" 2>/dev/null || true; done
}

# Without a PID namespace nothing ends the unit with this process: a keeper
# of a session of its own (out of reach of the terminal's keys and hang-up)
# outlives it and, once it ends without stopping the unit (SIGKILL), stops
# what it recorded, as --stop does.  It starts here, in the machine's
# namespaces, where the root's owners are known as the machine knows them.
# It is handed the root open, with the identity judged: it holds that
# directory, wherever its owner moves it.
start_keeper() {
  (
    hand_over keeper
    exec setsid bash "$self" --stop "$root"
  ) 7<. </dev/null >/dev/null 2>&1 &
  keeper=$!
}

# The unit still gets its network, IPC and mount namespaces (the last for
# the view of its root): the script runs again in them, as the same
# process, in the root it holds.  Returns where the unit has none of them.
enter_other_namespaces() {
  [ $own_mnt -eq 0 ] || other_ns+=(--mount)
  [ ${#other_ns[@]} -gt 0 ] || return 0
  hand_over inner ns
  exec unshare "${user_args[@]}" "${other_ns[@]}" -- bash "$self" ${inner_args[@]+"${inner_args[@]}"} 8</
}
