# The run command's checks of its settings, sourced by run-unit.sh: each
# KVR_* value, the files the settings name and the build directory given
# are checked before anything is built or started, by every part of the
# script (--stop and --exec too, and the run's part inside the unit's
# namespaces, which takes what the outer part judged as it is).  Needs from
# its caller: `die`, `mode` (run, stop or exec), `inner` (1 in the run's
# part inside the unit's namespaces, which was handed its `build`), `top`,
# and the sourced trusted-path.sh, shown-text.sh and unit-env.sh.

# The settings' values: into `ports`, `rtp_base`, `RTP_PORTS`, `up_wait`,
# `shown_levels`, `levels_text` and `teph_if`.
check_settings() {
  local port setting value name teph_if_found
  read -r -a ports <<<"${KVR_UNIT_PORTS:-17000 17001 17002 17003 17004 17005 17006 17007 17008}"
  [ ${#ports[@]} -eq 9 ] || die "KVR_UNIT_PORTS needs nine ports, has ${#ports[@]}; nothing started"
  for port in "${ports[@]}"; do
    [[ $port =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65534 ] ||
      die "KVR_UNIT_PORTS: $port is not a port (1 to 65534); nothing started"
  done
  rtp_base=${KVR_UNIT_RTP_BASE:-$((30000 + ((ports[0] - 17000) % 150 + 150) % 150 * 200))}
  [[ $rtp_base =~ ^[0-9]+$ ]] && [ "$rtp_base" -ge 10000 ] && [ "$rtp_base" -le 60000 ] ||
    die "KVR_UNIT_RTP_BASE: $rtp_base is not a port of 10000 to 60000; nothing started"
  RTP_PORTS=128
  up_wait=${KVR_UNIT_UP_WAIT:-60}
  [[ $up_wait =~ ^[1-9][0-9]*$ ]] || die "KVR_UNIT_UP_WAIT: $up_wait is not a number of seconds; nothing started"
  case ${KVR_UNIT_TERMINAL:-$([ "${KVR_UNIT_DEBUG:-0}" = 1 ] && echo debug || echo warn)} in
  warn) shown_levels='WAR|MIN|MAJ|CRI' levels_text='WARN and above' ;;
  info) shown_levels='INF|WAR|MIN|MAJ|CRI' levels_text='INFO and above' ;;
  debug) shown_levels='' levels_text='every level' ;;
  *) die "KVR_UNIT_TERMINAL: $KVR_UNIT_TERMINAL is not warn, info or debug; nothing started" ;;
  esac
  # The other settings, checked here as well: a value the unit would take
  # otherwise than meant (or ignore) stops the start before anything is made.
  declare -A port_seen=()
  for port in "${ports[@]}" $((ports[8] + 1)); do
    [ -z "${port_seen[$port]:-}" ] ||
      die "KVR_UNIT_PORTS: port $port is taken twice (the ninth port's next one is NHEDU's link listener); nothing started"
    port_seen[$port]=1
  done
  case ${KVR_UNIT_DEBUG:-0} in 0 | 1) ;; *) die "KVR_UNIT_DEBUG: $KVR_UNIT_DEBUG is not 0 or 1; nothing started" ;; esac
  case ${KVR_UNIT_IPC:-own} in own | host) ;; *) die "KVR_UNIT_IPC: $KVR_UNIT_IPC is not own or host; nothing started" ;; esac
  case ${KVR_UNIT_NETNS:-own} in own | host) ;; *) die "KVR_UNIT_NETNS: $KVR_UNIT_NETNS is not own or host; nothing started" ;; esac
  case ${KVR_UNIT_PIDNS:-own} in own | none) ;; *) die "KVR_UNIT_PIDNS: $KVR_UNIT_PIDNS is not own or none; nothing started" ;; esac
  for setting in KVR_TEPH_START_TICKS KVR_TEPH_PASS_TICKS; do
    value=${!setting:-}
    [ -z "$value" ] || { [[ $value =~ ^[1-9][0-9]{0,5}$ ]] && [ "$value" -le 100000 ]; } ||
      die "$setting: $value is not a number of 100-ms ticks (1 to 100000); nothing started"
  done
  [ -z "${KVR_RECORD_MAX_BYTES:-}" ] || [[ $KVR_RECORD_MAX_BYTES =~ ^[0-9]{1,18}$ ]] ||
    die "KVR_RECORD_MAX_BYTES: $KVR_RECORD_MAX_BYTES is not a number of bytes; nothing started"
  # TEPH takes the unit's address from this interface of the unit's network
  # namespace: the machine's, or the unit's own, which has its loopback only.
  teph_if=${KVR_TEPH_IFNAME:-lo}
  [ "${KVR_UNIT_NETNS:-own}" = host ] || [ "$teph_if" = lo ] ||
    die "KVR_TEPH_IFNAME: $teph_if is not in the unit's own network namespace, which has lo only (KVR_UNIT_NETNS=host takes the machine's); nothing started"
  teph_if_found=0
  while IFS=: read -r name _; do
    [ "${name// /}" != "$teph_if" ] || teph_if_found=1
  done </proc/net/dev
  [[ $teph_if =~ ^[A-Za-z0-9_.-]{1,8}$ ]] && [ $teph_if_found -eq 1 ] ||
    die "KVR_TEPH_IFNAME: $teph_if is no network interface of this machine (up to 8 characters; see ip link); nothing started"
}

# The files the settings name, and the build directory, into `build`
# (the outer part's; the run's part inside the namespaces has its own).
judge_setting_files() {
  # What the unit's programs start with (unit-env.sh): the settings' files
  # and the system directories of their PATH judged, as the root is.
  [ $mode != run ] || unit_env_judge $([ $inner -eq 0 ] || echo inner) || die "$unsafe_why; nothing started"
  # The build directory given is judged as the root is, before anything
  # follows it or is made: another user's link could lead the unit to
  # programs of theirs.  The run's part inside the unit's namespaces is
  # handed it as judged, an absolute path, and takes it as it is; --stop
  # and --exec (the keeper among them) run nothing from it.  It is judged
  # whole (trusted_tree), and so is the checkout, once: a build directory
  # in it was walked with it.
  if [ $inner -eq 0 ] && [ $mode = run ]; then
    trusted_checkout "$top" || die "$unsafe_why: another user could change what the unit runs; nothing started"
    if [ -n "${KVR_BUILD_DIR:-}" ]; then
      given_build_trusted "$KVR_BUILD_DIR" || case $? in
        2) die "KVR_BUILD_DIR: $(shown "$KVR_BUILD_DIR") is not a directory; nothing started" ;;
        *) die "$unsafe_why: another user could change what the unit runs; nothing started" ;;
      esac
      # Absolute: the root's bin/ links to the programs from another directory.
      build=$resolved
    fi
  fi
}
