#!/usr/bin/env bash
# Runs the sample unit: an ECU with a 40-port line card.  Its supervisor
# DOWKE starts detached, as on a board, logs to <root>/GW/log/EZUV.log and
# starts, from the unit's load section, the line-card block VORN, the
# media-gateway block TEPH, the maintenance block FAROX, the relay block
# HEDU (EHEDU, which the unit's blocks relay through) and the fake peer
# that plays the DSP block.  This script starts the NPU side (system
# 127.0.0.3): the fake peers that play the NPU's relay NHEDU, the end of
# HEDU's link, and the configuration and call blocks WIRL and PELVA as its
# blocks; and the fake API-server block FAKEHOLMA, which answers TEPH's DSP
# commands on the System V queues 0x8001 and 0x9001.
#
# The unit lives in PID, network and IPC namespaces of its own (with its
# own /proc and loopback; a user without root has them in a user namespace
# of the unit's), whose first process runs the unit's part of this script:
# no other user reaches its ports or queues.  The namespace's keeper
# dies with the process the user started, so whatever ends that process
# ends the whole unit, SIGKILL included: nothing of it can escape.  Ctrl-C,
# SIGTERM, SIGHUP (a closed terminal), a reader of its output that is gone
# (run-unit.sh | head) or an error of the script stop it cleanly first.
# Where no PID namespace can be made, the unit is the supervisor's process
# group and the fakes, as recorded under the root; --stop ends those, and so
# does a keeper once the process the user started ends without stopping them.
set -euo pipefail
# What the run and its fakes make under the root is writable by the caller
# alone, whatever the caller's mask (a stricter one stays): the root's
# checks below take a file others can write as planted.
umask "$(printf '%04o' $((8#$(umask) | 8#022)))"
# The checkout as the kernel resolves it from the real working directory:
# the shell's cd and pwd start from the path it remembers, which leads
# elsewhere once another user moves a directory on it.  Its name is taken
# whole: a "." behind it keeps $(...) from dropping the newlines it may
# end with (which would name another directory).
here=$0
[[ $here == */* ]] || here=./$here
. "${here%/*}/whole-output.sh"
whole_output realpath -e -- "${here%/*}/.." || exit 1
top=$whole
# This script as the run starts it again (in the unit's namespaces, as its
# keeper): by the checkout's own path, never by the caller's working
# directory, which another user could change meanwhile.
self=$top/scripts/run-unit.sh
. "$top/scripts/run-unit-proc.sh"
. "$top/scripts/trusted-path.sh"
. "$top/scripts/unit-env.sh"
. "$top/scripts/unit-view.sh"
. "$top/scripts/unit-stop.sh"
. "$top/scripts/root-max.sh"
. "$top/scripts/unit-settings.sh"
. "$top/scripts/unit-follow.sh"
. "$top/scripts/unit-start.sh"

usage() {
  cat <<'EOF'
usage: scripts/run-unit.sh [--debug] [<root>]
                                         run the sample unit under <root>
                                         (default: a fresh directory under /tmp);
                                         --debug: the blocks log DEB0 to DEB2
                                         too, not only CRIT to INFO
       scripts/run-unit.sh --stop <root> stop the unit of <root> (its run
                                         command, wherever it runs)
       scripts/run-unit.sh --exec <root> -- <command> [<arg> ...]
                                         run a command in the namespaces of
                                         the running unit of <root> (its
                                         ports, queues and processes: ss -ltn,
                                         ipcs -q, ps); its exit status is the
                                         command's
       scripts/run-unit.sh --help        this text

The unit is laid out under <root>, which serves as KVR_ROOT and QK_HOME;
nothing outside it is touched.  Its processes live in PID, network and
IPC namespaces of their own (in a user namespace of the unit's for a
user without root): whatever ends the run command (Ctrl-C, SIGTERM,
a hang-up, a reader that is gone, even SIGKILL) ends all of them, but
for a unit without a PID namespace (KVR_UNIT_PIDNS=none, or where none
can be made), which a SIGKILL of the run command leaves to a keeper that
stops it within seconds.  Its ports and queues are out of other users'
reach, so units of several roots run side by side on the default ports.
The start is refused while another run holds the same root (one run
at a time, starting or running: "a unit of <root> is starting or
running (run pid N)") or a unit of it runs and, on the machine's
network, while a socket is bound to one of the unit's ports
or RTP ports (listening or not) or a running unit has RTP ports among
them, or, on the machine's IPC, one of its System V queue keys exists;
a refused start leaves nothing behind.  The terminal shows the script's
own lines (block pids as the machine knows them, "unit up after ...",
blocks and fakes that end), the supervisor's restart counts and giving
up, and the log lines of WARN and above, behind their file's name,
but for the routine lines a healthy unit writes at those levels
(scripts/run-unit.routine) and the lines of the stop.
The root must be yours alone: a root, a directory in it or one above
it that another user owns or can write (but for a sticky one above it,
as /tmp) is refused.  So is a root named with ":" or a newline, one
longer than the unit's programs take (scripts/root-max.sh), the
machine's /, the checkout, a root inside it or one that holds it; and an
existing root that is neither empty nor laid out by an earlier run (its
mark, sim/sample-unit.mark, or an older layout's sim/layout/version.ini):
the unit takes its root whole, and would overwrite your files there.
One that does not exist is made (0755, as is the fresh one under /tmp),
and removed again when the start is refused.  The unit runs on an
access key of its own, <root>/access.key (yours, mode 0600, a fresh
number at each start): a local process without it cannot present a
block's id.  The run's own commands come from PATH as given; the
unit's processes have a PATH of their own: the root's bin/ (the board
programs the blocks run, as recording stubs) and the system's
directories, none of yours; a system directory another user could
change is left out, and the terminal says so.  They start with none of
your environment but the settings below, HOME, TERM, TZ and the locale
(LANG, LC_*).  QK_LOG_LEVEL.ini is laid out anew only
while nobody changed it (an edited one stays, and is checked
before the start); another layout file you edited is moved aside to
<file>.edited (.edited.2, ... when that exists), and the terminal says so.

Settings (each value is checked before anything is built or started):
  KVR_UNIT_PORTS="p0 ... p8"   the ports of the supervisor, DEREZ, EYOSK,
                               EHEDU, WIRL, PELVA, ETEPH, GFAROX and the NPU
                               relay NHEDU (default 17000 to 17008; NHEDU's
                               link listener takes p8 + 1)
  KVR_UNIT_RTP_BASE=<port>     the first of the unit's 128 RTP and RTCP ports
                               (channel n at base + 2n); by default derived
                               from p0: 30000 + ((p0 - 17000) mod 150) * 200
  KVR_UNIT_UP_WAIT=<s>          after how long a unit not up is told, with
                               what it waits for and where to look, and
                               how long a detached DOWKE that does not
                               lead a session yet is waited for (60)
  KVR_UNIT_TERMINAL=warn|info|debug
                               the lowest log level the terminal shows
                               (default warn; KVR_UNIT_DEBUG=1 means debug,
                               which shows the routine lines too); the log
                               files hold what QK_LOG_LEVEL.ini asks
  KVR_BUILD_DIR=<dir>          take the programs as built there (no package
                               check, no build); else build/ is built
  KVR_TEPH_IFNAME=<if>         the interface TEPH takes the unit's address
                               from (default lo, 127.0.0.1; one of this
                               machine's, up to 8 characters)
  KVR_TEPH_START_TICKS, KVR_TEPH_PASS_TICKS
                               TEPH's start-up waits in 100-ms ticks, 1 to
                               100000 (default 100 and 10, as on a board)
  KVR_UNIT_DEBUG=0|1           1: as KVR_UNIT_TERMINAL=debug
  KVR_UNIT_NETNS=own|host      host: the unit uses the machine's network
                               (default own, where one can be made: loopback
                               only, KVR_TEPH_IFNAME lo)
  KVR_UNIT_IPC=own|host        host: the unit uses the machine's System V IPC
                               (default own, where one can be made)
  KVR_UNIT_PIDNS=own|none      none: no PID namespace (as where none can be made):
                               the unit is the supervisor's process group
                               and the fakes, which --stop ends as recorded,
                               and a keeper within seconds of the run
                               command's end (SIGKILL too)
  KVR_RECORD_MAX_BYTES=<n>     size at which a record file of the fakes
                               starts anew, its old piece kept as <file>.1
                               (default 8 MiB)
  KVR_TEPH_CLI=0|1             1: TEPH's debug command line, which shows its
                               channel, call and parameter tables, on
                               127.0.0.1 (default 0, off)
  KVR_TEPH_CLI_PORT=<port>     its port (default 20012)
  KVR_CFG_KEY_FILE=<file>      the key of the encrypted configuration values,
                               its first line (16 to 32 characters, the file
                               mode 0600; default the built-in key)
  KVR_FAROX_CA_FILE=<file>|none
                               the CA certificates FAROX checks its https
                               downloads with (default the system's; none:
                               no check)
  ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS, TSAN_OPTIONS
                               the sanitizers' run-time options, for
                               programs built with them
  A file a setting names must be yours or root's, writable by no one else,
  on a way no other user can change (as the root); the unit is handed a
  copy of it in the root (sim/settings/<setting>), made at each start, as
  it is of its programs (sim/programs/).
EOF
}

# The terminal may be gone: what the script says must not end it.  Once
# the unit starts, a reader that is gone stops it.
started=0
stopping=0
say() {
  printf '%s\n' "$*" 2>/dev/null && return 0
  [ $started -eq 0 ] || [ $stopping -eq 1 ] || stop_unit 0
  return 0
}
# A start refused before the unit starts removes the directories it made
# for the root, and so does a start that ends otherwise before the unit
# starts (a failing command, a signal): the exit trap until the start.
made_from=
said=0
remove_made() {
  # Held, the root is removed only while its name, as the machine sees it,
  # still leads to it.
  [ $started -eq 1 ] || [ -z "$made_from" ] || ! root_in_place || rm -rf -- "$machine_root$made_from"
  made_from=
}
ended_unstarted() {
  local status=$? last=$BASH_COMMAND
  if [ $status -ne 0 ] && [ $said -eq 0 ]; then
    if [ $status -gt 128 ]; then
      say "run-unit: the start was stopped by a signal before the unit started; nothing started" >&2
    else
      say "run-unit: the start ended on a failing command (status $status): $last; nothing started" >&2
    fi
  fi
  remove_made
}
die() {
  say "run-unit: $*" >&2
  said=1
  remove_made
  exit 1
}
refuse() {
  { echo "run-unit: $*"; usage; } >&2
  said=1
  exit 2
}

# A start with SIGINT ignored (a background job of a script) has it back:
# Ctrl-C stops the unit whatever started it.
if (($(printf '%d' "0x$(sed -n 's/^SigIgn:\s*//p' /proc/$$/status)") & 2)) &&
  [ "${KVR_UNIT_SIGINT:-}" != $$ ]; then
  export KVR_UNIT_SIGINT=$$
  exec env --default-signal=INT bash "$self" "$@"
fi
unset KVR_UNIT_SIGINT
# What this part of the run was handed (unit-start.sh).
taken_over

args=("$@")
mode=run
root_arg=
debug_arg=()
while [ $# -gt 0 ]; do
  case $1 in
  -h | --help)
    usage
    exit 0
    ;;
  --stop)
    [ $# -ge 2 ] || refuse "--stop needs the root of the unit to stop"
    mode=stop
    root_arg=$2
    shift
    ;;
  --exec)
    [ $# -ge 2 ] || refuse "--exec needs the root of a running unit and a command"
    mode=exec
    root_arg=$2
    shift 2
    [ "${1:-}" = -- ] || refuse "--exec <root> needs -- before the command"
    shift
    [ $# -ge 1 ] || refuse "--exec <root> -- needs a command"
    exec_command=("$@")
    set --
    break
    ;;
  --debug) debug_arg=(--debug) ;;
  -*) refuse "unknown option $1" ;;
  *)
    [ -z "$root_arg" ] || refuse "extra argument $1 (one root at most)"
    root_arg=$1
    ;;
  esac
  shift
done
[ $mode = run ] || [ $# -eq 0 ] || refuse "extra argument $1"
# The run's record ("<pid> <start>"), in its own environment from its
# start on: the same process started again (its pid and start time stay),
# so that --stop and --exec take a pid recorded as the run, or holding its
# root, only where that process says it is this run (KVR_UNIT_OF_RUN), not
# any process that has the pid.  What the run starts carries it too.
if [ $mode = run ] && [ $inner -eq 0 ]; then
  run_record="$$ $(proc_start $$)"
  if [ "${KVR_UNIT_OF_RUN:-}" != "$run_record" ]; then
    export KVR_UNIT_OF_RUN=$run_record
    exec bash "$self" ${args[@]+"${args[@]}"}
  fi
fi
unset args
[ $mode != run ] || trap ended_unstarted EXIT
# Until the unit starts, Ctrl-C ends the run with status 130 and SIGTERM
# with 143 (as the stop of a started unit does), also while it waits for
# a command that takes the signal itself and ends as if nothing happened:
# bash, without a trap, goes on once such a command ends.  The first
# process of a PID namespace (the run's part inside the unit's) hears
# only the signals it has a handler for: a stop passed on to it (SIGTERM,
# or SIGHUP for a hang-up) ends it at once.
if [ $mode = run ]; then
  trap 'exit 130' INT
  trap 'exit 143' TERM
  [ $inner -eq 0 ] || trap 'exit 143' HUP
fi

check_settings
judge_setting_files

# The root as the unit's processes know it (KVR_ROOT), made only once the
# start is not refused: the path given, resolved as the kernel does, its
# links judged on the way (one of another user's could lead the unit, or
# its stop, anywhere).  The path is resolved and judged here once: the
# run's part inside the unit's namespaces is handed the judged absolute
# path and the directory's identity (KVR_UNIT_ROOT, KVR_UNIT_ROOT_ID),
# never the caller's string, whose relative or ".." form would be read
# again from directories another user may have moved meanwhile.
if [ $inner -eq 1 ]; then
  [[ $root == /* ]] && [ -n "$root_id" ] || die "the run's part in the unit's namespaces was handed no judged root; nothing started"
elif [ -n "$root_arg" ]; then
  resolve_path "$root_arg" "the root $root_arg" ||
    case $mode in
    stop) die "$unsafe_why: its state file is not to be trusted; nothing stopped" ;;
    exec) die "$unsafe_why: its state file is not to be trusted; nothing run" ;;
    *) die "$unsafe_why: another user could change what the unit runs; nothing started" ;;
    esac
  root=$resolved
fi
# The root as the terminal shows it.
root_shown=$(shown "$root")
# A root given is judged by its name before anything is made or built:
# one the unit could not carry (a ":" or newline would split it in its
# PATH and records, a longer one than its programs take), and one that
# does not stand apart from the checkout ("run-unit.sh stop" for --stop,
# say: the unit's files would mix with the sources) or is the machine's /.
if [ -n "$root_arg" ] && [ $inner -eq 0 ]; then
  case $mode in
  stop) nothing="nothing stopped" ;;
  exec) nothing="nothing run" ;;
  *) nothing="nothing started" ;;
  esac
  root_name_ok "$root" "the root $root" || die "$unsafe_why; $nothing"
  root_length_ok "$root" || die "$unsafe_why; $nothing"
  root_apart "$root" "$top" "the root $root" ||
    refuse "$unsafe_why: give a root elsewhere (or none, for a fresh one under /tmp)"
fi

# The root and what the run runs from must be the caller's alone
# (trusted_path, trusted-path.sh): the root itself and all in it (a link
# included), the caller's (or root's), writable by no one else.  Where
# not, says why in `unsafe_why` and fails.
trusted_root() {
  trusted_path "$root" "the root $root" mine && nothing_foreign_within "$root" "$root_shown" "the root"
}

# One run at a time holds a root (unit-lock.sh).
. "$top/scripts/unit-lock.sh"

# The unit takes its root whole: the layout writes its board programs,
# links and settings there, and the blocks write, rotate and remove files
# under any board path in it.  A root is taken when it is empty, or when
# an earlier layout left its mark there (kvr-sample-unit writes it first,
# and refuses as well), or, from a layout older than the mark, its own
# copy of the version line it wrote (unit-layout.sh).  Where not, says
# why in `unsafe_why` and fails.
. "$top/scripts/unit-layout.sh"
root_for_unit() {
  laid_out_before "$root" "the root" "the unit" "$LAYOUT_MARK" "$LAYOUT_MARK_TEXT" \
    "$EARLIER_LAYOUT_FILE" "$EARLIER_LAYOUT_TEXT"
}

# The System V queue keys of the unit: TEPH's DSP command and response
# queues and the queues it numbers from 780804 on (TEPH_QUEUE_KEYS of
# them at most).
TEPH_QUEUE_KEYS=128
unit_queue_keys() {
  local key uid
  while read -r key uid; do
    if [ "$key" -eq $((0x8001)) ] || [ "$key" -eq $((0x9001)) ] ||
      { [ "$key" -ge 780804 ] && [ "$key" -lt $((780804 + TEPH_QUEUE_KEYS)) ]; }; then
      echo "$key $uid"
    fi
  done < <(awk 'NR > 1 { print $1, $8 }' /proc/sysvipc/msg 2>/dev/null)
}
# On the machine's IPC the start found none of the unit's queue keys, so
# those that exist at the stop are the unit's: TEPH leaves the shared
# queues its peer used, and the fake API server leaves what it opened.
remove_unit_queues() {
  local key uid
  while read -r key uid; do ipcrm -Q "$key" 2>/dev/null || true; done < <(unit_queue_keys)
}

# What the run of a root leaves for --stop: the process the user started
# ("run=<pid> <start>"), whether the unit is in a PID namespace of its own
# ("ns=pid") or only the supervisor's process group and the fakes
# ("ns=none", with "dowke=" and "fakes=" lines), whether its network, IPC
# and user namespaces are its own ("net=", "ipc=": own or host; "user=":
# own or none; "mnt=": own or host), and the process --exec enters them by
# ("enter=<pid> <start>", its pid on the machine).  The run and the keeper
# reach it through the root they hold as their working directory
# (root_dir, unit-view.sh), not by the root's name, which leads elsewhere
# once its owner moved it.
state_file() { echo "$(root_dir)/sim/run-unit.state"; }
state_value() { { sed -n "s/^$1=//p" "$(state_file)" 2>/dev/null || true; } | tail -n 1; }

# Why the root given to --stop or --exec is no unit's root: nothing is
# there, or what is there (a file, a FIFO) is no directory.
no_root_dir() {
  if [ -e "$root" ]; then
    echo "$root_shown is no unit's root (not a directory)"
  else
    echo "$root_shown is no unit's root (no such directory)"
  fi
}

# --stop and --exec hold the root given as the run does, once it is judged
# by its name: entered (cd -P), its identity the one judged, and from then
# on read through "." alone (its state above all), whatever becomes of its
# name meanwhile.
hold_judged_root() { # <what is not done, said>
  local id
  id=$(stat -c '%d:%i' -- "$root" 2>/dev/null) || die "$(no_root_dir); $1"
  trusted_root || die "$unsafe_why: its state file is not to be trusted; $1"
  hold_root "$id" || die "the root $root_shown is no longer the directory that was judged; $1"
}
# The run the root's state names, into `run` and `run_start`, taken only
# where that process is the run (run_alive); a process with that pid and
# start that is not (another program, another user's) ends the command
# with nothing done.  Empty where the run recorded is gone.
recorded_run() { # <what is not done, said>
  read -r run run_start <<<"$(state_value run)" || true
  recorded_alive "${run:-}" "${run_start:-}" || { run= run_start=; return 0; }
  run_alive "$run" "$run_start" ||
    die "pid $run, recorded as the run of $root_shown, is no run command of yours for it (its environment names no such run); $1"
}

# --stop and the keeper (unit-stop.sh) end the script there.
[ $mode != stop ] || stop_command

# The running unit's namespaces, for a command of the caller's: the pid to
# enter is the state file's, and only the caller's own root's state file is
# trusted with it; the process must still be the one recorded, the caller's,
# and the run's or one it started.
if [ $mode = exec ]; then
  [ -d "$root" ] || die "$(no_root_dir); nothing run"
  # The command runs in the caller's working directory, kept open while
  # the root is held.
  exec 5<.
  hold_judged_root "nothing run"
  recorded_run "nothing run"
  [ -n "$run" ] || die "no unit of $root_shown is running; nothing run"
  enter_args=()
  # The caller's uid is the user namespace's root: nsenter need not (and,
  # groups being denied there, may not) set credentials.
  [ "$(state_value user)" != own ] || enter_args+=(--user --preserve-credentials)
  [ "$(state_value net)" != own ] || enter_args+=(--net)
  [ "$(state_value ipc)" != own ] || enter_args+=(--ipc)
  [ "$(state_value ns)" != pid ] || enter_args+=(--pid)
  # The unit's view of its root: a root moved away is the one seen there.
  [ "$(state_value ns)" != pid ] && [ "$(state_value mnt)" != own ] || enter_args+=(--mount)
  read -r enter enter_start <<<"$(state_value enter)" || true
  cd -P /dev/fd/5 && exec 5<&- || die "your working directory cannot be entered again; nothing run"
  # A unit on the machine's namespaces has nothing to enter.
  [ ${#enter_args[@]} -gt 0 ] || exec "${exec_command[@]}"
  recorded_alive "${enter:-}" "${enter_start:-}" && proc_ours "$enter" ||
    die "the unit of $root_shown has no process of its namespaces recorded that still runs; nothing run"
  descends=$enter
  for _ in 1 2 3; do
    [ "$descends" != "$run" ] && read_stat "$descends" || break
    descends=${stat[1]}
  done
  [ "$descends" = "$run" ] || die "pid $enter, recorded to enter, is not of the run (pid $run) of $root_shown; nothing run"
  # The command runs in the caller's working directory as it is, opened
  # before the namespaces are entered: its path, taken again, could lead
  # through a directory another user replaced meanwhile.
  exec nsenter --target "$enter" "${enter_args[@]}" --wd=. -- "${exec_command[@]}"
fi

# "pid <n> (<name>)" of the process bound to a port (TCP in any state but
# TIME_WAIT, or UDP), "a process of uid <n> (<user>)" or "an unknown
# process" when it cannot be seen, nothing when the port is free.  The
# kernel's socket diagnostics name the socket's owner, not a text to parse
# (ss -p writes a process name as its holder chose it, quotes and commas
# too); the names come escaped for the terminal.
port_holder() { # <port> [tcp|udp]
  local lines
  lines=$(python3 -I "$top/scripts/run-unit-ports.py" $([ "${2:-tcp}" != udp ] || echo --udp) "$1" 2>/dev/null || true)
  # A UDP port is asked about once ss has seen it held: a holder the
  # diagnostics cannot name is still one.
  [ -n "$lines" ] || { [ "${2:-tcp}" != udp ] || echo "an unknown process"; return 0; }
  echo "${lines#* }"
}

# The unit's network and IPC namespaces of its own, unless told otherwise
# or none can be made (each in a user namespace of the unit's for a user
# without root); `net_why` and `ipc_why` say why it has the machine's.
# The run's part inside them was handed what the outer part found.
user_args=()
if [ $inner -eq 0 ]; then
  [ "$(id -u)" -eq 0 ] || user_args=(--user --map-root-user)
  # Why a namespace of that kind cannot be made here, into `ns_why`; fails
  # when it can.
  ns_refused() { # <unshare option>
    local err
    err=$(unshare "${user_args[@]}" "$1" true 2>&1) && return 1
    ns_why="none can be made here: unshare ${user_args[*]}${user_args[*]:+ }$1 says ${err%%$'\n'*}"
  }
  if [ "${KVR_UNIT_NETNS:-own}" = host ]; then
    net_why="KVR_UNIT_NETNS=host asks for it"
  elif ns_refused --net; then
    net_why=$ns_why
  else
    own_net=1
  fi
  if [ "${KVR_UNIT_IPC:-own}" = host ]; then
    ipc_why="KVR_UNIT_IPC=host asks for it"
  elif ns_refused --ipc; then
    ipc_why=$ns_why
  else
    own_ipc=1
  fi
  # The unit's view of its root (unit-view.sh) needs a mount namespace of
  # its own.  Without one the unit reaches its root by name, which is safe
  # only where no one else can take that name again: a root on a way that
  # another user may write (as /tmp, the fresh root's) is refused.
  if ns_refused --mount; then
    view_open_dir "${root:-/tmp/kvr-unit.new}"
    [ -z "$open_dir" ] ||
      die "no mount namespace of the unit's own can be made ($ns_why), and without one the unit would reach its root ${root:+$root_shown }by a name that another user may take again once it is moved or removed: $(shown "$open_dir") can be written by others; give a root in a directory of your own (under your home directory, say); nothing started"
  else
    own_mnt=1
  fi
fi

# The root, made before the build (a root that cannot be made is said
# before anything else is done) and taken only when it is the caller's
# alone.  Each directory made on the way is made here, one at a time, so
# that the first of them (`made_from`, handed to the run's part inside the
# unit's namespaces) is known to be this run's: a start refused before the
# unit starts removes it again.
if [ $inner -eq 1 ]; then
  made_from=$handed_made_from
  # It starts in the root the outer part judged and entered: held from
  # here on, and, in a mount namespace of the unit's, reached by the view
  # made from it, whatever becomes of its name outside.  Nothing is laid
  # out in a directory that is not the one judged, and nothing is removed
  # by its name either.
  if [ $own_mnt -eq 1 ]; then
    [ -e "/proc/self/fd/$VIEW_MACHINE_FD" ] && machine_root=/proc/self/fd/$VIEW_MACHINE_FD ||
      die "the run's part in the unit's namespaces was handed no view of the machine's /; nothing started"
  fi
  if ! hold_root "$root_id" . || ! root_in_place; then
    made_from=
    die "the root $root_shown is no longer the directory that was judged; nothing started"
  fi
  if [ $own_mnt -eq 1 ]; then
    view_unit run-unit "$root" "$top" || die "the unit's view of its root cannot be made: $unsafe_why; nothing started"
  fi
else
  if [ -z "$root" ]; then
    root=$(mktemp -d /tmp/kvr-unit.XXXXXX) || die "no fresh root can be made under /tmp; nothing started"
    root_shown=$root
    made_from=$root
    # The mode of a root made below: the caller alone writes in it.
    chmod 0755 "$root" || die "the fresh root $root_shown cannot be given mode 0755; nothing started"
  else
    missing_parts "$root"
    # Nothing is made where another user could take it over.
    [ ${#to_make[@]} -eq 0 ] || trusted_path "$existing" "the root $root" above ||
      die "$unsafe_why: another user could change what the unit runs; nothing started"
    # One there by then was made meanwhile by someone else (make_missing).
    [ ${#to_make[@]} -eq 0 ] || make_missing "this start" ||
      die "the root $root_shown cannot be made: $unsafe_why; nothing started"
    [ -d "$root" ] || die "the root $root_shown is not a directory; nothing started"
  fi
  trusted_root || die "$unsafe_why: another user could change what the unit runs; nothing started"
  root_id=$(stat -c '%d:%i' -- "$root") || die "the root $root_shown cannot be looked at; nothing started"
  # Held from here on: the unit's namespaces are entered from it, and its
  # keeper is handed it.
  hold_root "$root_id" || die "the root $root_shown is no longer the directory that was judged; nothing started"
  take_root
  root_for_unit || die "$unsafe_why; nothing started"
  # A unit of the root that no run holds (its run was killed, and no
  # keeper stopped it) refuses the start too.
  find_supervisor "$root"
  running=$root_first
  if [ -n "$running" ]; then
    where=
    [[ $(port_holder "${ports[0]}") != "pid $running "* ]] || where=" on port ${ports[0]}"
    die "a unit of $root_shown is already running (DOWKE pid $running$where); nothing started"
  fi
fi
# The other refusals come before anything is built or laid out, once the
# root is this run's: a start on a root another run holds is refused for
# that first.
# The machine's ports and queues are looked at only where the unit shares
# them: what is its own no one else holds.
if [ $inner -eq 0 ] && [ $own_net -eq 0 ]; then
  held=$(python3 -I "$top/scripts/run-unit-ports.py" "${ports[@]}" $((ports[8] + 1))) ||
    die "the unit's ports cannot be looked at (python3 $(shown "$top/scripts/run-unit-ports.py") fails); nothing started"
  if [ -n "$held" ]; then
    read -r port holder <<<"$held"
    die "port $port of the unit is held by $holder; nothing started"
  fi
  # The RTP ports: bound by a process, or the range of a running unit whose
  # ports could collide with them (one of this network namespace).
  rtp_last=$((rtp_base + RTP_PORTS - 1))
  my_net=$(readlink /proc/self/ns/net 2>/dev/null || true)
  procs_named DOWKE
  for pid in "${named[@]}"; do
    [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null || true)" = "$my_net" ] || continue
    env_of "$pid" KVR_UNIT_RTP_BASE
    other=$env_value
    [ -n "$other" ] && [ "$other" -le "$rtp_last" ] && [ $((other + RTP_PORTS - 1)) -ge "$rtp_base" ] || continue
    die "the RTP ports $rtp_base to $rtp_last overlap those of the unit of DOWKE pid $pid ($other to $((other + RTP_PORTS - 1))); set KVR_UNIT_RTP_BASE or other KVR_UNIT_PORTS; nothing started"
  done
  while read -r port; do
    [ "$port" -ge "$rtp_base" ] && [ "$port" -le "$rtp_last" ] || continue
    die "RTP port $port of the unit ($rtp_base to $rtp_last) is held by $(port_holder "$port" udp); nothing started"
  done < <(ss -Huan 2>/dev/null | awk '{ n = split($4, a, ":"); print a[n] }')
fi
if [ $inner -eq 0 ] && [ $own_ipc -eq 0 ]; then
  read -r key uid < <(unit_queue_keys) || true
  if [ -n "${key:-}" ]; then
    die "$(printf "the unit's System V queue key 0x%08x (owner %s, uid %s)" "$key" "$(shown "$(id -nu "$uid" 2>/dev/null || echo unknown)")" "$uid") exists: another unit runs or left it; nothing started"
  fi
fi
rtp_last=$((rtp_base + RTP_PORTS - 1))

# The programs: as built in KVR_BUILD_DIR, or built here in build/ (the
# packages checked first; the build's progress on stderr).
programs=(blocks/dowke/DOWKE blocks/vorn/VORN blocks/teph/TEPH blocks/farox/FAROX blocks/hedu/HEDU
  sim/FAKEPEER sim/FAKEHOLMA sim/kvr-sample-unit sim/kvr-output-watch)
targets=()
for p in "${programs[@]}"; do targets+=("${p##*/}"); done
# The run's held descriptors closed in this shell: the root's lock (fd 6)
# and the settings' files opened as judged.  What the build runs must not
# hold them: a process the build leaves behind (a pipe's reader, a
# compiler of a run that is stopped) would hold the root past the run.  A
# function called with "6<&-" keeps a copy of the descriptor for its end,
# which a subshell of it inherits: this closes them for good.
close_held() {
  local fd
  exec 6<&-
  for fd in "${unit_setting_fds[@]}"; do exec {fd}<&-; done
}
# A program of the build runs as a job of its own, which the run waits
# for: a stop ends the wait (and the run) at once, where bash would wait
# for a foreground command to end first.  The job has Ctrl-C back, which
# bash takes from a job: it ends with the run's.
unheld() {
  (close_held && exec env --default-signal=INT "$@") &
  wait $!
}
build_unit() {
  local log="$build/run-unit-build.log" status
  # Its own line names what is missing and what to run as root: that line
  # alone is the refusal.
  if ! unheld "$top/scripts/setup-deps.sh"; then
    said=1
    exit 1
  fi
  if [ ! -f "$build/CMakeCache.txt" ]; then
    say "run-unit: the first build of the unit's programs in $(shown "$build") takes a few minutes" >&2
    unheld "$top/scripts/configure-build.sh" "$build" ||
      die "$(shown "$build") cannot be configured (scripts/configure-build.sh $(quoted "$build") fails); nothing started"
  fi
  status=0
  # The progress lines end with a terminal that is gone, the build goes on
  # (what is left is read and dropped): only its own status fails it.
  # Each part of the pipe is a subshell already: it closes them and runs
  # the program in its place.
  # A job of its own, as unheld runs one.
  { close_held && exec env --default-signal=INT cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"; } 2>&1 |
    { close_held && exec tee "$log"; } |
    { close_held; grep --line-buffered -E '^\[ *[0-9]+(%\]|/[0-9]+\]) (Building|Linking)' >&2 || true; cat >/dev/null; } &
  wait $! || status=$?
  if [ $status -ne 0 ]; then
    tail -n 30 "$log" >&2
    die "the build failed (all of it in $(shown "$log")); nothing started"
  fi
}
# The run's first line comes once the start is not refused, at once: the
# supervisor shows some 10 s later, and a first build takes minutes.
if [ $inner -eq 0 ]; then
  if [ -z "$build" ]; then
    say "run-unit: building the unit's programs in $(shown "$top/build"), then starting the unit of $root_shown"
  else
    say "run-unit: starting the unit of $root_shown with the programs of $(shown "$build")"
  fi
fi
if [ -z "$build" ]; then
  build="$top/build"
  # What is built there runs as the caller: no one else may have put
  # anything in it (a link that leads nowhere yet included), judged whole
  # with the checkout unless a link leads it elsewhere.  From then on it
  # is what was judged (where a link leads), never the link's name again;
  # one made by the build below is the checkout's own.
  if [ $inner -eq 0 ] && { [ -e "$build" ] || [ -L "$build" ]; }; then
    trusted_tree "$build" "the build directory $build" ||
      die "$unsafe_why: another user could change what the unit runs; nothing started"
    build=$resolved
  fi
  KVR_JUDGED_CHECKOUT=$top build_unit
fi
# What the unit runs is judged as the root is, its links on the way too
# (a program that is a link is taken where it leads), and opened as it is
# judged (judged_open); the run's part inside the unit's namespaces takes
# the copies below as they are.
program_fds=()
for p in "${programs[@]}"; do
  [ -x "$build/$p" ] || die "$(shown "$build/$p") is missing: build it with cmake --build $(quoted "$build") --target ${p##*/}${KVR_BUILD_DIR:+ (or leave KVR_BUILD_DIR unset: the script builds build/)}; nothing started"
  [ $inner -eq 0 ] || continue
  judged_open "$build/$p" "the program $build/$p" ||
    die "$unsafe_why: another user could change what the unit runs; nothing started"
  program_fds+=("$opened")
done
# The unit only ever opens its root: DOWKE starts its blocks again from
# bin/ at every restart, the blocks read the settings' files anew, and a
# name outside the root (a build or a key file in /tmp, say) may be
# another user's once its owner moves it.  So what was judged is copied
# into the root, anew at each start: the programs under sim/programs/
# (keeping their names, by which the unit's processes are known), which
# the layout links bin/ to, and the settings' files (unit-env.sh).  The
# layout's mark comes first: a start cut short here leaves a root the
# next start takes again.
if [ $inner -eq 0 ]; then
  copied() { # <what failed>
    die "$1 cannot be copied into the root: $unsafe_why; nothing started"
  }
  { mkdir -p ./sim && printf '%s' "$LAYOUT_MARK_TEXT" >".$LAYOUT_MARK"; } 2>/dev/null ||
    die "the root $root_shown cannot be marked as the unit's (${root_shown}$LAYOUT_MARK); nothing started"
  for i in "${!programs[@]}"; do
    unit_copy "${program_fds[$i]}" "./sim/programs/${programs[$i]}" "$root/sim/programs/${programs[$i]}" ||
      copied "the program $(shown "$build/${programs[$i]}")"
  done
  build=$root/sim/programs
  unit_setting_copies "$root" || copied "a file a setting names"
fi

# The unit's namespaces and its keeper (unit-start.sh), started from here
# by the outer part: the run goes on inside them, or, without a PID
# namespace of the unit's, beside a keeper.
[ $inner -eq 1 ] || run_record="$$ $(proc_start $$)"
# Why the unit has none, for the terminal.
[ $inner -eq 1 ] || no_pidns_why="KVR_UNIT_PIDNS=none asks for none"
# The namespaces the unit has beside its PID namespace, for unshare.
other_ns=()
[ $own_net -eq 0 ] || other_ns+=(--net)
[ $own_ipc -eq 0 ] || other_ns+=(--ipc)
# The arguments of the run's part inside them: the options alone, the
# root goes as judged.  It starts in the root, so no working directory of
# another user's is left to it.
inner_args=(${debug_arg[@]+"${debug_arg[@]}"})
if [ $inner -eq 0 ]; then
  [ "${KVR_UNIT_PIDNS:-own}" = none ] || start_in_pid_namespace
  start_keeper
  enter_other_namespaces
fi
pidns=none
host_proc=
if [ "$inner_ns" = pid ]; then
  pidns=pid
  [ ! -r /proc/self/fd/9/self/status ] || host_proc=/proc/self/fd/9
fi
# The unit's addresses (127.0.0.1 to 127.0.0.3) live on the loopback of its
# network namespace, which starts down.
if [ $own_net -eq 1 ]; then
  why=$(ip link set lo up 2>&1) || die "the loopback of the unit's network namespace cannot be brought up: ${why:-ip link set lo up fails}; nothing started"
fi
# This process's pid on the machine (the machine's /proc read by itself).
run_host=
[ -z "$host_proc" ] || { read -r run_host _ <"$host_proc/self/stat"; } 2>/dev/null || true

# The unit's processes by the pids the machine knows them by (those a
# user's kill takes; the unit's logs give their pids in its namespace):
# from the machine's /proc the keeper handed over, a walk down from this
# process, which all of the unit descends from.
declare -A host_of=()
map_host_pids() {
  host_of=()
  [ -n "$run_host" ] || return 0
  local queue pid key rest ns kids t
  queue=("$run_host")
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    [ -n "$pid" ] || continue
    ns=
    { while read -r key rest; do
      [ "$key" != NSpid: ] || { ns=${rest##*[[:space:]]}; break; }
    done <"$host_proc/$pid/status"; } 2>/dev/null || true
    [ -z "$ns" ] || host_of[$ns]=$pid
    for t in "$host_proc/$pid/task"/*/children; do
      kids=()
      { read -r -a kids <"$t"; } 2>/dev/null || true # no newline at its end
      queue+=("${kids[@]}")
    done
  done
}
# The machine's pid of a process of the unit (its own where not known).
shown_pid() { # <pid>
  [ -n "$run_host" ] || { echo "$1"; return 0; }
  [ -n "${host_of[$1]:-}" ] || map_host_pids
  echo "${host_of[$1]:-$1}"
}
# The layout lays a new board (board.mem from board.ini); the changes made
# to an earlier run's board stay apart in board.ctl.1 instead of being
# replayed on it.
[ ! -e "$root/sim/board.ctl" ] || mv -f "$root/sim/board.ctl" "$root/sim/board.ctl.1"
levels_kept=0
if [ -f "$root/GW/config/QK_LOG_LEVEL.ini" ] && ! cmp -s "$root/GW/config/QK_LOG_LEVEL.ini" "$root/sim/QK_LOG_LEVEL.ini"; then
  levels_kept=1
fi
# What the layout says: the edited files it moved aside, or why it refused.
# Its lines name files under the root by the root's name, shown escaped as
# the script's own lines show it; the rest of each is the layout's own text.
laid_out=1
notes=$("${unit_env[@]}" "$build/sim/kvr-sample-unit" ${debug_arg[@]+"${debug_arg[@]}"} "$root" "$build/blocks/dowke/DOWKE" "$build/blocks/vorn/VORN" \
  "$build/blocks/teph/TEPH" "$build/sim/FAKEPEER" "${ports[@]:0:7}" --farox "$build/blocks/farox/FAROX" "${ports[7]}" \
  --hedu "$build/blocks/hedu/HEDU" "${ports[8]}" --holma "$build/sim/FAKEHOLMA" 2>&1 6<&- 8<&- 9<&-) || laid_out=0
notes=${notes//"$root"/"$root_shown"}
if [ $laid_out -eq 0 ]; then
  [ $levels_kept -eq 0 ] || notes+="; it is the file you edited: mend it, or remove it to have it laid out anew"
  die "$notes; nothing started"
fi
[ $levels_kept -eq 0 ] || say "log levels: $root_shown/GW/config/QK_LOG_LEVEL.ini was edited; kept as it is"

# The unit's access key: a fresh odd 32-bit number at each start, in a
# file of the caller's alone, kept with the root (a command of the unit's
# from another terminal takes it from there).  DOWKE, its blocks and the
# fakes take the handshake's access code from it: a local process without
# it cannot present a block's id.  Written under another name and renamed
# onto the key's, so no one ever reads a part of it, and a link in its
# place is replaced, not followed.
access_key="$root/access.key"
key_number=$(od -An -N4 -tu4 /dev/urandom 2>/dev/null | tr -d ' ') || key_number=
[[ $key_number =~ ^[0-9]+$ ]] || die "no random access key can be made (/dev/urandom); nothing started"
key_tmp=$(umask 077 && mktemp "$access_key.XXXXXX") ||
  die "the unit's access key cannot be written in $root_shown; nothing started"
printf '0x%08x\n' $((key_number | 1)) >"$key_tmp" && chmod 0600 "$key_tmp" && mv -f -- "$key_tmp" "$access_key" ||
  { rm -f -- "$key_tmp"; die "the unit's access key $root_shown/access.key cannot be written; nothing started"; }
unset key_number
export KVR_ACCESS_KEY_FILE=$access_key

export KVR_ROOT="$root" QK_HOME="$root" KVR_HOSTNAME=127.0.0.2 KVR_UNIT_RTP_BASE=$rtp_base
# What this run starts carries its record, by which its stop and keeper
# tell its programs from those of a later run of the root's name.
export KVR_UNIT_OF_RUN="$run_record"
# The maintenance block's temperature watch and USB stick check, off on a
# board unless set: on in the sample unit (the stick is $root/media/usb).
export KVR_FAROX_TEMP=1 KVR_FAROX_USB_SEC=10
# The media-gateway block reads the unit's address from the loopback.
export KVR_TEPH_IFNAME=${KVR_TEPH_IFNAME:-lo}
# The board programs the blocks run by name are the unit's recording
# stubs, first in the unit's PATH; the system's directories follow, for
# the tools that work on the unit's own files (tar, gzip, nice) and its
# transfers (wget, tftp).  None of the caller's PATH: an empty element or
# "." there would search whatever directory a process of the unit is in,
# and another directory could hold a program of that name that acts on
# the machine.  The unit's processes get it, never the run's own commands,
# and only once the root is known to be the caller's alone.
# The system's directories are those of unit-env.sh that no other user
# can change, judged at the start.
unit_path="$root/bin:$unit_system_path"
unit_env_make "$unit_path" run

# The unit's logs, as the log settings name them.
logs=()
while read -r _ file; do
  logs+=("$root$file")
done < <(grep -i '^destfile:' "$root/GW/config/QK_LOG_LEVEL.ini")

# The root in a hint to paste (a command of --exec) as one shell word that
# runs nothing of its name; the other lines name it escaped.
root_quoted=$(quoted "$root")
say "unit:     $root_shown"
say "logs:     $root_shown/GW/log/<name>.log, each program's under the name it logs as:"
say "          EZUV.log DOWKE, the supervisor: its decisions (starts, restarts, run counts,"
say "          giving up, signals sent); EHEDU.log HEDU; DEREZ.log VORN; ETEPH.log TEPH;"
say "          GFAROX.log FAROX (the block lines below give its load entry, EFAROX);"
say "          EYOSK.log the fake DSP block; NHEDU.log, WIRL.log, PELVA.log the NPU's fakes"
say "records:  $root_shown/sim/<ROLE>.jsonl (what each fake peer received and sent)"
say "crashes:  $root_shown/tmp/XCRITLOG; failures: $root_shown/GW/fail"
say "stubs:    $root_shown/sim/stub.calls (the calls of the board programs the blocks run: restart,"
say "          reboot, cli, upgrade, msp-control, pkill, sync)"
say "NPU:      the NPU end of the relay's link records its link frames in $root_shown/sim/EHEDU.jsonl"
say "DSP:      the fake API server records TEPH's DSP commands in $root_shown/sim/HOLMA.jsonl"
say "RTP:      ports $rtp_base to $rtp_last (channel n at $rtp_base + 2n)"
if [ $own_net -eq 1 ]; then
  say "network:  a network namespace of the unit's own (its ports: --exec $root_quoted -- ss -ltn)"
else
  say "network:  the machine's, where other users can connect to the unit's ports; $net_why"
fi
if [ $own_ipc -eq 1 ]; then
  say "IPC:      an IPC namespace of the unit's own (its queues end with it: --exec $root_quoted -- ipcs -q)"
else
  say "IPC:      the machine's, where other users can read the unit's queues (ipcs -q); $ipc_why"
fi
if [ $pidns = none ]; then
  say "PIDs:     no PID namespace of the unit's own; $no_pidns_why."
  say "          The unit is DOWKE's process group and the fakes: once this command ends,"
  say "          SIGKILL too, a keeper (pid $keeper) stops them within seconds, as --stop does;"
  say "          a process that leaves that group is not stopped."
fi
while IFS= read -r line; do
  [ -z "$line" ] || say "layout:   $line"
done <<<"$notes"
say "The unit's log lines of $levels_text follow, behind their file's name,"
say "but for routine ones (scripts/run-unit.routine; KVR_UNIT_TERMINAL=info or debug"
say "shows more).  A healthy start shows none.  Ctrl-C stops the unit."

# Processes of the unit's group that have not ended (zombies have).
group_left() { group_alive "$unit"; }
dowke_left() { alive "$unit"; }
fakes=()
fake_names=()
fakes_left() {
  local pid
  for pid in "${fakes[@]}"; do alive "$pid" && return 0; done
  return 1
}
# Once the unit started, a root moved or removed ends whatever the run
# does: the unit is killed at once (end_moved_unit), a stop's waits
# included, since what the stop would still follow goes by the old name.
# end_moved_unit itself watches no more.
root_watched=0
watch_root() { [ $root_watched -eq 0 ] || root_in_place || end_moved_unit; }
wait_gone() { # <test command> <tenths of a second>
  local n
  for ((n = 0; n < $2; n++)); do
    "$1" || return 0
    watch_root
    sleep 0.1
  done
  ! "$1"
}

# Waits (5 s at most) until the logs have not grown for 1 s, so that the
# follower has handed over their last lines.
drain_logs() {
  local now last= quiet=0 n
  for ((n = 0; n < 50 && quiet < 10; n++)); do
    watch_root
    now=$(stat -c %s -- "${logs[@]}" 2>/dev/null || true)
    if [ "$now" = "$last" ]; then quiet=$((quiet + 1)); else quiet=0; fi
    last=$now
    sleep 0.1
  done
}

# The follower ends: tail at once, and the lines it handed over are shown
# (3 s at most), so that the terminal follows the logs no further than the
# stop and no line of them comes after the stop's own.
shower_left() { [ -n "$shower" ] && alive "$shower"; }
end_follower() {
  [ -z "$follower" ] || kill "$follower" 2>/dev/null || true
  follower=
  wait_gone shower_left 30 || kill "$shower" 2>/dev/null || true
}

# The supervisor is stopped as its keeper and --stop stop it
# (stop_supervisor, unit-stop.sh).  A root moved or removed (seen here, or
# by the caller: "moved") kills the unit instead, also when it goes while
# the stop waits.
unit=
unit_shown=
follower=
shower=
watch=
stop_unit() {
  [ $stopping -eq 0 ] || return 0
  local last=$BASH_COMMAND status=${1:-0}
  stopping=1
  trap '' INT TERM HUP PIPE
  # A run that ends by itself ended on a failing command (it stops on
  # errors): the terminal says which, as it was when it failed.
  [ "${2:-}" != ended ] || say "run-unit: the run ended on a failing command (status $1): $last"
  [ "${2:-}" != moved ] || end_moved_unit
  watch_root
  [ -n "$unit" ] || { find_supervisor "$root" && unit=$supervisor; }
  # The lines of a stop the user asked for (each block's end, its peers'
  # connections reset) stay in the logs: the follower ends before the
  # supervisor hears of the stop.  A unit that ended by itself keeps its
  # follower to the end: what it wrote then tells why.
  [ "${2:-}" = by-itself ] || end_follower
  if [ -n "$unit" ]; then
    watch_root
    say "stopping the unit (DOWKE pid ${unit_shown:-$(shown_pid "$unit")} and its process group)"
    stop_supervisor "$unit" watch_root
  fi
  end_root_dowkes "$run_record" || true
  [ "${2:-}" != by-itself ] || drain_logs
  end_follower
  [ -z "$watch" ] || kill "$watch" 2>/dev/null || true
  # The fakes are this script's children: it ends once they are gone.  One
  # that has not ended 3 s after SIGTERM gets SIGKILL (the fake API servers
  # of units run side by side share their queues, and a wake-up meant for
  # one can reach another).
  for pid in "${fakes[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait_gone fakes_left 30 || for pid in "${fakes[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${fakes[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The last line sends the user to the root by its name: only while that
  # still leads there.
  watch_root
  [ $own_ipc -eq 1 ] || remove_unit_queues
  rm -f "$(state_file)"
  say "unit stopped; its files stay in $root_shown"
  exit "$status"
}
# A root moved or removed while the unit ran: where the unit has no view
# of its own, its programs open their files by the root's name, which may
# lead into another user's directory now (to their links to the caller's
# files, or to programs of theirs for the supervisor to restart); in a
# view they reach the root wherever it went, but its owner took it away
# from the name the run was given.  All of the unit is killed at once, and
# nothing more is taken by that name: the follower ends unheard, and the
# state file goes from where the root went, through the run's working
# directory.  A stop that was under way ends here too: the run failed to
# stop its unit cleanly, and says so by its status, 1.
end_moved_unit() {
  local pid
  root_watched=0
  for pid in "$follower" "$shower" "$watch"; do
    [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  done
  follower= shower= watch=
  [ -n "$unit" ] || { find_supervisor "$root" && unit=$supervisor; }
  [ -z "$unit" ] || kill -KILL -- "-$unit" 2>/dev/null || true
  for pid in "${fakes[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  # In a PID namespace of its own all the rest ends with the run.
  if [ $pidns = none ]; then
    [ -z "$unit" ] || wait_gone group_left 30 || true
    for pid in "${fakes[@]}"; do wait "$pid" 2>/dev/null || true; done
    end_root_programs "$run_record" || true
  fi
  [ $own_ipc -eq 1 ] || remove_unit_queues
  rm -f "$(state_file)"
  say "the root $root_shown was moved or removed while the unit ran; the unit is stopped"
  say "unit stopped; its root was moved or removed, so its files are wherever it went"
  exit 1
}
# The run holds the root it judged as its working directory (and so do the
# processes it starts), and takes its state file through that: the root's
# owner may move the root, or remove it, while the unit runs, and its name
# then leads elsewhere.  From here on the main loop and the stop compare
# that name, as the machine resolves it, with the root held.
# Ctrl-C ends the run with status 130, SIGTERM (--stop's too) with 143; a
# hang-up and a reader that is gone end it as a clean stop, 0.
trap 'stop_unit 130' INT
trap 'stop_unit 143' TERM
trap 'stop_unit 0' HUP PIPE
trap 'stop_unit $? ended' EXIT
started=1
root_watched=1
# The namespaces --exec enters, and the process it enters them by (its pid
# on the machine and start time).
enter=
if [ $pidns = pid ]; then
  [ -z "$run_host" ] || enter="$run_host $(proc_start $$)"
elif [ $own_net -eq 1 ] || [ $own_ipc -eq 1 ] || [ $own_mnt -eq 1 ]; then
  enter="$$ $(proc_start $$)"
fi
own_or_host() { [ "$1" -eq 1 ] && echo own || echo host; }
printf 'run=%s\nns=%s\nnet=%s\nipc=%s\nuser=%s\nmnt=%s\n' "$run_record" $pidns "$(own_or_host $own_net)" \
  "$(own_or_host $own_ipc)" "$([ "$own_user" -eq 1 ] && echo own || echo none)" "$(own_or_host $own_mnt)" >"$(state_file)"
[ -z "$enter" ] || echo "enter=$enter" >>"$(state_file)"
# The script's own lines go to the terminal through fd 3; bash's notices
# (a fake killed by a signal, say) go to run-unit.err, not the terminal.
# The terminal is the run's alone: what the run starts gets no fd 3, the
# fakes and the waits of its loops not its output either (DOWKE closes it
# as it detaches), and the helpers that write to it end with the run
# (their parent-death signal).  After a SIGKILL of the run nothing of the
# unit reaches the terminal once its shell has the prompt back, and a
# pipe the run writes to ends at once.
exec 3>&2 2>>"$root/sim/run-unit.err"
# A reader of the output that is gone (a pipe's) ends the run at once, not
# at the next line the script writes.
setpriv --pdeathsig KILL -- "${unit_env[@]}" "$build/sim/kvr-output-watch" $$ 2>/dev/null 3>&- 6<&- 8<&- 9<&- &
watch=$!
[ $pidns = pid ] || echo "others=$watch" >>"$(state_file)"

follow_logs
mark_this_run

# The fakes wake their event loops hundreds of times a second.  Without a
# PID namespace they would share the caller's session, and with it the
# scheduler's group (autogroup) of whatever else the caller runs there:
# a group that holds a busy process and such frequent wake-ups keeps its
# CPU for seconds at a time from every other session, the supervisor's
# and the keeper's included, so that on two busy cores the unit never
# came up and the keeper stopped nothing.  Each fake leads a session of
# its own (in a PID namespace the unit's part has one already), which
# also keeps the terminal's keys from it: the run stops the fakes after
# the supervisor, as --stop does.
fake_session=()
[ $pidns = pid ] || fake_session=("$(command -v setsid)")

# The NPU side, from the NPU's load section: its relay, the end of HEDU's
# link, and its blocks, which connect to it.  Nothing supervises them.
while read -r name _ _ prog fake_args; do
  "${unit_env[@]}" KVR_HOSTNAME=127.0.0.3 ${fake_session[@]+"${fake_session[@]}"} "$root/bin/$prog" $fake_args >/dev/null \
    2>>"$root/sim/$name.err" 6<&- 8<&- 9<&- 3>&- &
  fakes+=($!)
  record=$name
  # The NPU's relay is the far end of the unit's relay link: it records as EHEDU.
  [ "$name" != NHEDU ] || record=EHEDU
  fake_names+=("the NPU's $name ($prog $fake_args); see $root_shown/sim/$name.err and $root_shown/sim/$record.jsonl")
done < <(sed -n '/^\[127\.0\.0\.3\]$/,/^\[/{/^[A-Z]/p}' "$root/GW/config/SYS_INFO.ini")

# The fake API-server block: TEPH's DSP command and response queues.
"${unit_env[@]}" ${fake_session[@]+"${fake_session[@]}"} "$root/bin/FAKEHOLMA" --record "$root/sim/HOLMA.jsonl" --status "$root/sim/HOLMA.status" >/dev/null 6<&- 8<&- 9<&- 3>&- \
  2>>"$root/sim/HOLMA.err" &
fakes+=($!)
fake_names+=("the fake API server FAKEHOLMA; see $root_shown/sim/HOLMA.err and $root_shown/sim/HOLMA.jsonl")
[ $pidns = pid ] || echo "fakes=${fakes[*]}" >>"$(state_file)"
map_host_pids
fake_hosts=()
for pid in "${fakes[@]}"; do fake_hosts+=("${host_of[$pid]:-$pid}"); done

# DOWKE detaches: it runs in a session and process group of its own, which
# its blocks share.
begun=$(date +%s%N)
"${unit_env[@]}" "$root/bin/DOWKE" 6<&- 8<&- 9<&- 3>&- || true
# Its detached process is in the process table once that start returned;
# it is waited for while a DOWKE of the root runs (a busy machine may keep
# it from leading its session for a while), up to the up wait.  A root
# without a DOWKE for ten looks in a row has none left to wait for.
search_end=$((SECONDS + up_wait))
looks_without=0
while :; do
  find_supervisor "$root"
  unit=$supervisor
  [ -z "$unit" ] || break
  [ $root_seen -gt 0 ] && looks_without=0 || looks_without=$((looks_without + 1))
  [ $looks_without -lt 10 ] && [ $SECONDS -lt $search_end ] || break
  sleep 0.1
done
if [ -z "$unit" ]; then
  say "run-unit: DOWKE did not start" >&3
  for i in "${!passed_pids[@]}"; do
    say "  passed over DOWKE pid $(shown_pid "${passed_pids[$i]}"): $(shown "${passed_why[$i]}")" >&3
  done
  while IFS= read -r line; do [ -z "$line" ] || say "  see $line" >&3; done < <(this_run_failures)
  [ -z "$(this_run "$root/GW/log/EZUV.log")" ] || say "  see $root_shown/GW/log/EZUV.log" >&3
  stop_unit 1 by-itself
fi
# Its pid on the machine, kept for the stop's line: by then the supervisor
# may have ended, and its pid in the unit's PID namespace is not the one the
# terminal gave.
unit_shown=$(shown_pid "$unit")
say "supervisor DOWKE runs as pid $unit_shown"
# Its pid on the machine and start time, for --stop (the start time is the
# same in every PID namespace).
echo "dowke=$unit_shown $(proc_start "$unit" || true)" >>"$(state_file)"

# The blocks DOWKE starts, from the unit's load section: "<name> <command>".
entries=()
while read -r name _ _ command; do
  entries+=("$name $command")
done < <(sed -n '/^\[127\.0\.0\.2\]$/,/^\[/{/^[A-Z]/p}' "$root/GW/config/SYS_INFO.ini")

# Each pass first looks whether the root's name still leads to the root
# (two looks of the shell's own, no program started): a unit whose root
# was moved or removed is stopped within a pass.  Passes come every 0.2 s;
# once the unit is up, the blocks are looked over on every fifth.
up=0
warned=0
passes=0
while dowke_left; do
  root_in_place || stop_unit 1 moved
  report_fakes
  if [ $up -eq 0 ]; then
    check_up
    taken=$((($(date +%s%N) - begun) / 100000000))
    if [ ${#waiting[@]} -eq 0 ]; then
      say "unit up after $((taken / 10)).$((taken % 10)) s: every block runs, the relay's link to the NPU is up, TEPH is ready"
      up=1
      : >"$up_marker"
    elif [ $warned -eq 0 ] && [ $taken -ge $((up_wait * 10)) ]; then
      explain_not_up
      warned=1
    fi
  elif [ $((passes % 5)) -eq 0 ]; then
    report_blocks || true
  fi
  passes=$((passes + 1))
  sleep 0.2 >/dev/null 3>&- &
  wait $! || true
done
root_in_place || stop_unit 1 moved
say "DOWKE ended by itself; see $root_shown/GW/log/EZUV.log"
stop_unit 0 by-itself
