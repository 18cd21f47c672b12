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
# commands on the System V queues 0x8001 and 0x9001.  The log lines follow
# on the terminal, each behind the name of its file.  Ctrl-C, SIGTERM or
# SIGHUP (a closed terminal) stops the whole unit.
#
#   scripts/run-unit.sh [<root>]
#
# The unit is laid out under <root> (default: a fresh directory under /tmp),
# which serves as KVR_ROOT and QK_HOME; nothing outside it is touched.  The
# script refuses to start while a unit of the same root runs, or while
# another process holds one of the unit's ports.  Run as root, the unit has
# an IPC namespace of its own, so its System V queues are nobody else's and
# end with it; otherwise the script refuses to start while one of its queue
# keys exists (another unit's, or one left behind).
#
# The terminal shows the log lines of INFO and above as they are written,
# the pid of each block as it starts, and one line once the unit is up:
# every block of the load section runs, the relay's link to the NPU is up
# and TEPH is ready for calls.  QK_LOG_LEVEL.ini is laid out anew only
# while nobody changed it: an edited one stays across starts.
#
# Settings:
#   KVR_UNIT_PORTS="p0 ... p8"          the ports of the supervisor, DEREZ,
#                                       EYOSK, EHEDU, WIRL, PELVA, ETEPH,
#                                       GFAROX and the NPU relay NHEDU
#                                       (default 17000 to 17008; NHEDU's link
#                                       listener takes 127.0.0.3 port p8 + 1,
#                                       EHEDU's 127.0.0.2 port p3 + 1)
#   KVR_BUILD_DIR=<dir>                 take the programs as built there (no
#                                       package check, no build)
#   KVR_TEPH_IFNAME=<if>                the interface TEPH takes the unit's
#                                       address from (default lo, 127.0.0.1)
#   KVR_TEPH_START_TICKS, KVR_TEPH_PASS_TICKS
#                                       TEPH's start-up waits in 100-ms ticks
#                                       (default 100 and 10, as on a board)
#   KVR_UNIT_IPC=host                   the unit uses the machine's IPC even
#                                       as root (its queues then show in
#                                       ipcs -q; the key check applies)
#   KVR_UNIT_DEBUG=1                    the terminal shows the debug levels
#                                       too (the log files hold what
#                                       QK_LOG_LEVEL.ini asks for either way)
#   KVR_RECORD_MAX_BYTES=<n>            size at which a record file of the
#                                       fakes starts anew, its old piece kept
#                                       as <file>.1 (default 8 MiB)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# Root gets the unit an IPC namespace of its own: the script runs again
# inside it (same pid, which marks the run as the one in it), and
# everything it starts shares it.
if [ "${KVR_UNIT_IPC:-own}" != host ] && [ "${KVR_UNIT_IPC_NS:-}" != $$ ] && [ "$(id -u)" -eq 0 ] &&
  unshare --ipc true 2>/dev/null; then
  export KVR_UNIT_IPC_NS=$$
  exec unshare --ipc -- bash "$0" "$@"
fi
own_ipc=0
[ "${KVR_UNIT_IPC_NS:-}" != $$ ] || own_ipc=1

# The terminal may be gone (SIGHUP): what the script says must not end it.
say() { printf '%s\n' "$*" 2>/dev/null || true; }
die() {
  say "run-unit: $*" >&2
  exit 1
}

read -r -a ports <<<"${KVR_UNIT_PORTS:-17000 17001 17002 17003 17004 17005 17006 17007 17008}"
[ ${#ports[@]} -eq 9 ] || die "KVR_UNIT_PORTS needs nine ports, has ${#ports[@]}"

if [ -n "${KVR_BUILD_DIR:-}" ]; then
  build=$KVR_BUILD_DIR
else
  build="$top/build"
  "$top/scripts/setup-deps.sh"
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$top" -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target DOWKE VORN TEPH FAROX HEDU FAKEPEER FAKEHOLMA kvr-sample-unit >/dev/null
fi

root=${1:-$(mktemp -d /tmp/kvr-unit.XXXXXX)}
mkdir -p "$root"
root=$(cd "$root" && pwd)

# The supervisors of this root: DOWKE processes whose KVR_ROOT is the root.
unit_supervisors() {
  local pid
  for pid in $(pgrep -x DOWKE 2>/dev/null || true); do
    # A process may end between the look-up and the read.
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "KVR_ROOT=$root" && echo "$pid"
  done
  return 0
}

# "pid <n> (<name>)" of the process listening on a port, "an unknown
# process" when the port is held by one that cannot be seen, nothing when
# the port is free.
port_holder() {
  local lines
  lines=$(ss -Hltnp "sport = :$1" 2>/dev/null || true)
  [ -n "$lines" ] || return 0
  if [[ $lines =~ \(\(\"([^\"]*)\",pid=([0-9]+) ]]; then
    echo "pid ${BASH_REMATCH[2]} (${BASH_REMATCH[1]})"
  else
    echo "an unknown process"
  fi
}

# The System V queue keys of the unit: TEPH's DSP command and response
# queues and the queues it numbers from 780804 on (TEPH_QUEUE_KEYS of
# them at most).  "key 0x... (owner <name>, uid <n>)" of the first that
# exists, nothing when none does.
TEPH_QUEUE_KEYS=128
queue_holder() {
  local key uid name
  while read -r key uid; do
    if [ "$key" -eq $((0x8001)) ] || [ "$key" -eq $((0x9001)) ] ||
      { [ "$key" -ge 780804 ] && [ "$key" -lt $((780804 + TEPH_QUEUE_KEYS)) ]; }; then
      name=$(id -nu "$uid" 2>/dev/null || echo "unknown")
      printf 'key 0x%08x (owner %s, uid %s)\n' "$key" "$name" "$uid"
      return 0
    fi
  done < <(awk 'NR > 1 { print $1, $8 }' /proc/sysvipc/msg 2>/dev/null)
  return 0
}

# On the machine's IPC the start found none of the unit's queue keys, so
# those that exist at the stop are the unit's: TEPH leaves the shared
# queues its peer used, and the fake API server leaves what it opened.
remove_unit_queues() {
  local key uid
  while read -r key uid; do
    if [ "$key" -eq $((0x8001)) ] || [ "$key" -eq $((0x9001)) ] ||
      { [ "$key" -ge 780804 ] && [ "$key" -lt $((780804 + TEPH_QUEUE_KEYS)) ]; }; then
      ipcrm -Q "$key" 2>/dev/null || true
    fi
  done < <(awk 'NR > 1 { print $1, $8 }' /proc/sysvipc/msg 2>/dev/null)
}

running=$(unit_supervisors | head -n 1)
if [ -n "$running" ]; then
  where=
  [[ $(port_holder "${ports[0]}") != "pid $running "* ]] || where=" on port ${ports[0]}"
  die "a unit of $root is already running (DOWKE pid $running$where); nothing started"
fi
for port in "${ports[@]}" $((ports[8] + 1)); do
  holder=$(port_holder "$port")
  [ -z "$holder" ] || die "port $port of the unit is held by $holder; nothing started"
done
if [ $own_ipc -eq 0 ]; then
  holder=$(queue_holder)
  [ -z "$holder" ] || die "the unit's System V queue $holder exists: another unit runs or left it; nothing started"
fi

# The layout lays a new board (board.mem from board.ini); the changes made
# to an earlier run's board stay apart in board.ctl.1 instead of being
# replayed on it.
[ ! -e "$root/sim/board.ctl" ] || mv -f "$root/sim/board.ctl" "$root/sim/board.ctl.1"
"$build/sim/kvr-sample-unit" "$root" "$build/blocks/dowke/DOWKE" "$build/blocks/vorn/VORN" "$build/blocks/teph/TEPH" \
  "$build/sim/FAKEPEER" "${ports[@]:0:7}" --farox "$build/blocks/farox/FAROX" "${ports[7]}" \
  --hedu "$build/blocks/hedu/HEDU" "${ports[8]}" --holma "$build/sim/FAKEHOLMA"
if ! cmp -s "$root/GW/config/QK_LOG_LEVEL.ini" "$root/sim/QK_LOG_LEVEL.ini"; then
  say "log levels: $root/GW/config/QK_LOG_LEVEL.ini was edited; kept as it is"
fi

export KVR_ROOT="$root" QK_HOME="$root" KVR_HOSTNAME=127.0.0.2
# The maintenance block's temperature watch and USB stick check, off on a
# board unless set: on in the sample unit (the stick is $root/media/usb).
export KVR_FAROX_TEMP=1 KVR_FAROX_USB_SEC=10
# The media-gateway block reads the unit's address from the loopback.
export KVR_TEPH_IFNAME=${KVR_TEPH_IFNAME:-lo}
# The board programs the supervisor may run are the unit's recording stubs.
export PATH="$root/bin:$PATH"

# The unit's logs, as the log settings name them.
logs=()
while read -r _ file; do
  logs+=("$root$file")
done < <(grep '^destfile:' "$root/GW/config/QK_LOG_LEVEL.ini")

say "unit:     $root"
say "logs:     $root/GW/log/<block>.log; the supervisor's decisions (starts, restarts, run"
say "          counts, giving up, signals sent) are in EZUV.log"
say "records:  $root/sim/<ROLE>.jsonl (what each fake peer received and sent)"
say "crashes:  $root/tmp/XCRITLOG; failures: $root/GW/fail"
say "stubs:    $root/sim/stub.calls (restart, reboot and cli calls)"
say "NPU:      the NPU end of the relay's link records its link frames in $root/sim/EHEDU.jsonl"
say "DSP:      the fake API server records TEPH's DSP commands in $root/sim/HOLMA.jsonl"
if [ $own_ipc -eq 1 ]; then
  say "IPC:      an IPC namespace of the unit's own (its queues end with it)"
else
  say "IPC:      the machine's (ipcs -q shows the unit's queues)"
fi
say "The unit's log lines follow, behind their file's name (INFO and above;"
say "KVR_UNIT_DEBUG=1 shows the debug levels).  Ctrl-C stops the unit."

# Processes of the unit's group that have not ended (zombies have).
group_left() { ps -e -o pgid=,stat= | awk -v g="$unit" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'; }
dowke_left() { ps -o stat= -p "$unit" 2>/dev/null | grep -qv '^Z'; }
fakes=()
fakes_left() {
  local pid
  for pid in "${fakes[@]}"; do
    ps -o stat= -p "$pid" 2>/dev/null | grep -qv '^Z' && return 0
  done
  return 1
}
wait_gone() { # <test command> <tenths of a second>
  local n
  for ((n = 0; n < $2; n++)); do
    "$1" || return 0
    sleep 0.1
  done
  ! "$1"
}

# SIGINT to DOWKE stops its blocks without restarting them; whatever of its
# group is left then gets SIGTERM, and at last SIGKILL.
unit=
follower=
npu=()
holma=
stop_unit() {
  trap '' INT TERM HUP
  [ -n "$unit" ] || unit=$(unit_supervisors | head -n 1)
  if [ -n "$unit" ]; then
    say "stopping the unit (DOWKE pid $unit and its process group)"
    kill -INT "$unit" 2>/dev/null || true
    wait_gone dowke_left 50 || true
    kill -TERM -- "-$unit" 2>/dev/null || true
    wait_gone group_left 30 || kill -KILL -- "-$unit" 2>/dev/null || true
  fi
  [ -z "$follower" ] || kill "$follower" 2>/dev/null || true
  # The fakes are this script's children: it ends once they are gone.  One
  # that has not ended 3 s after SIGTERM gets SIGKILL (the fake API servers
  # of units run side by side share their queues, and a wake-up meant for
  # one can reach another).
  fakes=("${npu[@]}")
  [ -z "$holma" ] || fakes+=("$holma")
  for pid in "${fakes[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait_gone fakes_left 30 || for pid in "${fakes[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${fakes[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ $own_ipc -eq 1 ] || remove_unit_queues
  say "unit stopped; its files stay in $root"
  exit "${1:-0}"
}
trap stop_unit INT TERM HUP

# Writes each log line behind the name of its file as soon as tail hands
# it over: read takes a pipe a line at a time, where awk may wait for a
# full buffer.  Debug lines, and the continuation lines (tab first) of a
# line left out, are left out unless KVR_UNIT_DEBUG=1.
show_line() {
  local line name= shown=1
  while IFS= read -r line; do
    case $line in
    '==> '*' <==')
      name=${line#==> }
      name=${name% <==}
      name=${name##*/}
      continue
      ;;
    '') continue ;;
    $'\t'*) ;;
    *)
      shown=1
      if [ "${KVR_UNIT_DEBUG:-0}" != 1 ] && [[ $line =~ ^[0-9]{4}\ [0-9:.]+\ (DB[0-9]|MHD|MBD)\  ]]; then
        shown=0
      fi
      ;;
    esac
    if [ $shown -eq 1 ]; then printf '%s: %s\n' "$name" "$line" || true; fi
  done
}

# Follows every log from its end.  A log made empty here is followed from
# its first line.
for log in "${logs[@]}"; do
  [ -e "$log" ] || : >>"$log"
done
tail -n 0 -F "${logs[@]}" 2>/dev/null > >(show_line 2>/dev/null) &
follower=$!

# The NPU side, from the NPU's load section: its relay, the end of HEDU's
# link, and its blocks, which connect to it.  Nothing supervises them.
while read -r _ _ _ prog args; do
  KVR_HOSTNAME=127.0.0.3 "$root/bin/$prog" $args >/dev/null 2>&1 &
  npu+=($!)
done < <(sed -n '/^\[127\.0\.0\.3\]$/,/^\[/{/^[A-Z]/p}' "$root/GW/config/SYS_INFO.ini")

# The fake API-server block: TEPH's DSP command and response queues.
"$root/bin/FAKEHOLMA" --record "$root/sim/HOLMA.jsonl" --status "$root/sim/HOLMA.status" >/dev/null &
holma=$!

# DOWKE detaches: it runs in a session and process group of its own, which
# its blocks share.
begun=$(date +%s%N)
"$root/bin/DOWKE"
for _ in $(seq 50); do
  unit=$(unit_supervisors | head -n 1)
  [ -z "$unit" ] || break
  sleep 0.1
done
if [ -z "$unit" ]; then
  say "run-unit: DOWKE did not start; see $root/GW/log/EZUV.log" >&2
  stop_unit 1
fi
say "supervisor DOWKE runs as pid $unit"

# The blocks DOWKE starts, from the unit's load section: "<name> <command>".
entries=()
while read -r name _ _ command; do
  entries+=("$name $command")
done < <(sed -n '/^\[127\.0\.0\.2\]$/,/^\[/{/^[A-Z]/p}' "$root/GW/config/SYS_INFO.ini")
declare -A block_pid=()

# Says which pid each block of the unit runs as, whenever that changes; 0
# when every block runs.  The blocks are DOWKE's session's processes.
report_blocks() {
  local table pid stat args entry name command found all=0
  table=$(ps -o pid=,stat=,args= -s "$unit" 2>/dev/null || true)
  for entry in "${entries[@]}"; do
    name=${entry%% *}
    command=${entry#* }
    found=0
    while read -r pid stat args; do
      [[ $stat != Z* && $args == "$root/bin/$command" ]] || continue
      found=$pid
      break
    done <<<"$table"
    if [ "$found" != "${block_pid[$name]:-0}" ]; then
      if [ "$found" = 0 ]; then
        say "block $name ($command) is not running"
      else
        say "block $name ($command) runs as pid $found"
      fi
      block_pid[$name]=$found
    fi
    [ "$found" != 0 ] || all=1
  done
  return $all
}

# What the unit still waits for before it is up, into `waiting`; empty once
# it is.
waiting=()
check_up() {
  waiting=()
  report_blocks || waiting+=("every block running")
  grep -qs 'IPC_LINK_STS_UP' "$root/GW/log/EHEDU.log" || waiting+=("the relay's link to the NPU")
  grep -qs 'VoIP Service is Ready' "$root/GW/log/ETEPH.log" || waiting+=("TEPH ready")
}

up=0
warned=0
while dowke_left; do
  if [ $up -eq 0 ]; then
    check_up
    taken=$((($(date +%s%N) - begun) / 100000000))
    if [ ${#waiting[@]} -eq 0 ]; then
      say "unit up after $((taken / 10)).$((taken % 10)) s: every block runs, the relay's link to the NPU is up, TEPH is ready"
      up=1
    elif [ $warned -eq 0 ] && [ $taken -ge 600 ]; then
      say "unit not up after 60 s; waiting for: $(IFS=,; echo "${waiting[*]}" | sed 's/,/, /g')"
      warned=1
    fi
    sleep 0.2 &
  else
    report_blocks || true
    sleep 1 &
  fi
  wait $! || true
done
say "DOWKE ended by itself; see $root/GW/log/EZUV.log"
stop_unit
