# The run command's log follower and its looks at the unit's state, sourced
# by run-unit.sh: the logs as the terminal shows them (behind their file's
# name, routine lines left out), what this run wrote in them, and the
# blocks and fakes that run or ended.  Needs from its caller, once the
# unit is laid out: `root`, `root_shown`, `top`, `logs`, `shown_levels`,
# `unit_env`, `pidns`, `up_wait`, `fakes` with `fake_names` and
# `fake_hosts`, `unit` (the supervisor) with `entries` (its load
# section), and `say`, `alive`, `shown`, `shown_pid`, `state_file` and
# `proc_dir`.

# The routine lines of a healthy unit (scripts/run-unit.routine) as one
# expression, matched against the text behind a line's level.
# The lines marked "@start" only (<start>), or the others.
routine_expression() { # [start]
  local line expr=
  while IFS= read -r line; do
    [[ -z $line || $line == '#'* ]] && continue
    if [ -n "${1:-}" ]; then
      [[ $line == '@start '* ]] && expr+=${expr:+|}${line#@start }
    else
      [[ $line == '@start '* ]] || expr+=${expr:+|}$line
    fi
  done <"$top/scripts/run-unit.routine"
  echo "^(${expr:-x^})"
}

# Whether a log line (the text behind its level) is routine: one of the
# table, or a heartbeat check of a block the supervisor still dials (it
# dials a block as it starts it, before the block listens, and again 3 s
# later, so its first checks find no connection) with the send failure
# and resend that follow it.  Such checks are routine from the block's
# start until it reports running ("BLOCK[<command>] BlockStatus[4]"), the
# first BEAT_DIALLED of them: a block not connected by then shows them.
# The supervisor writes a check's three lines in one go, but a block it
# has just forked writes to the same log ("Child pid ..."), so routine
# lines may come between them; a line that shows ends the check.
BEAT_DIALLED=5
declare -A dialling=()
dialled= dialled_sent=0
beat_start='^ReRun=(.*) cnt=[0-9]+ '
beat_running='^BLOCK\[(.*)\] BlockStatus\[4\]$'
beat_unanswered='^CheckCnt\(0\) Block\((.*)\)$'
beat_send_failed='^Send Fail Dest\[[^]]*\] MsgId\[1000001\]$'
routine_line() { # <log> <text>
  if [ "$1" = EZUV.log ]; then
    local checks
    if [[ $2 =~ $beat_start ]]; then
      dialling[${BASH_REMATCH[1]}]=0
    elif [[ $2 =~ $beat_running ]]; then
      dialling[${BASH_REMATCH[1]}]=$BEAT_DIALLED
    elif [[ $2 =~ $beat_unanswered ]]; then
      checks=${dialling[${BASH_REMATCH[1]}]:-$BEAT_DIALLED}
      dialled= dialled_sent=0
      if [ "$checks" -lt $BEAT_DIALLED ]; then
        dialling[${BASH_REMATCH[1]}]=$((checks + 1))
        dialled=${BASH_REMATCH[1]}
        return 0
      fi
    elif [ -n "$dialled" ] && [ $dialled_sent -eq 0 ] && [[ $2 =~ $beat_send_failed ]]; then
      dialled_sent=1
      return 0
    elif [ -n "$dialled" ] && [ "$2" = "Resend OAMS_rqHeartbeat Dest $dialled" ]; then
      dialled= dialled_sent=0
      return 0
    fi
  fi
  if [[ $2 =~ $routine ]] || { [[ $2 =~ $routine_at_start ]] && [ ! -e "$up_marker" ]; }; then
    return 0
  fi
  [ "$1" != EZUV.log ] || dialled= dialled_sent=0
  return 1
}

# Writes each log line behind the name of its file as soon as tail hands
# it over: read takes a pipe a line at a time, where awk may wait for a
# full buffer.  Lines below the terminal's level and routine lines are
# left out, and so are the lines that continue a line left out (tab
# first, or a text of its own lines), but for the supervisor's record of
# a block's end and restart count ("KILLED mActCnt", "INIT FAIL mActCnt")
# and its giving up ("Process : ReRun 4 times Fail"), INFO lines that
# each show as the supervisor writes them.  A reader that is gone stops
# the unit (SIGPIPE, as a write of the run's own would have it).
main=$$
line_head='^(\[[0-9]+\] )?[0-9]{4,8} [0-9:.]+ ([A-Z0-9?]{3}) '
supervisor_told=' (KILLED mActCnt|INIT FAIL mActCnt|Process : ReRun )'
declare -A shown_in=()
show_line() {
  local line name= text
  trap '' PIPE
  while IFS= read -r line; do
    case $line in
    '==> '*' <==')
      name=${line#==> }
      name=${name% <==}
      name=${name##*/}
      continue
      ;;
    '') continue ;;
    esac
    if [ -n "$shown_levels" ] && [[ $line =~ $line_head ]]; then
      shown_in[$name]=0
      text=${line:${#BASH_REMATCH[0]}}
      if [[ ${BASH_REMATCH[2]} =~ ^($shown_levels)$ ]]; then
        routine_line "$name" "$text" || shown_in[$name]=1
      elif [[ $name == EZUV.log && $line =~ $supervisor_told ]]; then
        shown_in[$name]=1
      fi
    fi
    [ "${shown_in[$name]:-1}" -eq 1 ] || continue
    # A run that is gone (SIGKILL) shows no more: its shell may have the
    # terminal back.
    alive "$main" || return 0
    if ! printf '%s: %s\n' "$name" "$line" 2>/dev/null; then
      kill -PIPE "$main" 2>/dev/null
      return 0
    fi
  done
}

# Follows every log from its end, its routine lines as the table says.
# The logs not there yet are made empty here, so that tail follows them
# from their first line behind their name's header (one that appears later
# is followed without a header).
follow_logs() {
  local log
  routine=
  routine_at_start=
  if [ -n "$shown_levels" ]; then
    routine=$(routine_expression)
    routine_at_start=$(routine_expression start)
  fi
  # Made once the unit is up: the start's routine lines show from then on.
  up_marker="$root/sim/run-unit.up"
  rm -f "$up_marker"
  for log in "${logs[@]}"; do
    [ -e "$log" ] || : >>"$log"
  done
  # The lines tail hands over are shown by a process of their own (`shower`),
  # which ends once tail has and it has shown them, or once the run is gone.
  exec 4> >(exec 3>&- 6<&-; show_line)
  shower=$!
  setpriv --pdeathsig KILL -- "${unit_env[@]}" tail -n 0 -F "${logs[@]}" 2>/dev/null >&4 4>&- 3>&- 6<&- 8<&- 9<&- &
  follower=$!
  exec 4>&-
  [ $pidns = pid ] || echo "others=$follower $shower" >>"$(state_file)"
}

# Where this run's lines begin in the logs: the unit is up on what this
# run wrote, not on an earlier run's lines (a log that shrank was started
# anew: all of it is this run's).
declare -A log_start=()
mark_this_run() {
  local log
  begun_marker="$root/sim/run-unit.begun"
  : >"$begun_marker"
  for log in "$root/GW/log/EHEDU.log" "$root/GW/log/ETEPH.log" "$root/GW/log/EZUV.log"; do
    log_start[$log]=$(stat -c %s "$log" 2>/dev/null || echo 0)
  done
}
this_run() { # <log>
  local from=${log_start[$1]:-0}
  [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -ge "$from" ] || from=0
  tail -c +$((from + 1)) "$1" 2>/dev/null || true
}

# A fake that ended: said once, with its status and where to look.
declare -A fake_said=()
report_fakes() {
  local i status
  for i in "${!fakes[@]}"; do
    [ -z "${fake_said[$i]:-}" ] && ! alive "${fakes[$i]}" || continue
    status=0
    wait "${fakes[$i]}" 2>/dev/null || status=$?
    fake_said[$i]=1
    say "fake ended (pid ${fake_hosts[$i]}, status $status): ${fake_names[$i]}"
  done
}

# The failure logs of this run ("<name>_FAIL.log"; "_FAIL.log" when the
# block could not even learn its name), each with its last line.
this_run_failures() {
  local f
  while IFS= read -r -d '' f; do
    echo "$root_shown$(shown "${f#"$root"}"): $(shown "$(tail -n 1 "$f" 2>/dev/null)")"
  done < <(find "$root/GW/fail" -type f -newer "$begun_marker" -print0 2>/dev/null | sort -z)
}

declare -A block_pid=()

# Says which pid each block of the unit runs as, whenever that changes; 0
# when every block runs.  The blocks are DOWKE's session's processes, each
# known by its command line as the kernel keeps it (its arguments joined by
# spaces, as ps shows them): ps writes a byte it cannot print as "?", which
# the root's name may hold.
report_blocks() {
  local pid stat entry name command found all=0 argv
  local -A running=()
  while read -r pid stat; do
    [[ -n $pid && $stat != Z* ]] || continue
    { mapfile -d '' -t argv <"$proc_dir/$pid/cmdline"; } 2>/dev/null || continue
    [ ${#argv[@]} -gt 0 ] || continue
    printf -v command '%s ' "${argv[@]}"
    command=${command% }
    # An empty command line (a program started with an empty name) is no
    # block, and no key of the table.
    [ -n "$command" ] || continue
    [ -n "${running[$command]+set}" ] || running[$command]=$pid
  done < <(ps -o pid=,stat= -s "$unit" 2>/dev/null || true)
  for entry in "${entries[@]}"; do
    name=${entry%% *}
    command=${entry#* }
    found=${running["$root/bin/$command"]:-0}
    if [ "$found" != "${block_pid[$name]:-0}" ]; then
      if [ "$found" = 0 ]; then
        say "block $name ($command) is not running"
      else
        say "block $name ($command) runs as pid $(shown_pid "$found")"
      fi
      block_pid[$name]=$found
    fi
    [ "$found" != 0 ] || all=1
  done
  return $all
}

# The state now, from this run's lines since the block's latest start (its
# first line, "<SWC> GetSysConfigInit"): a link of the relay whose last
# line says it is up; TEPH's ready line.
link_up_now() {
  this_run "$root/GW/log/EHEDU.log" | awk '
    /<SWC> GetSysConfigInit/ { split("", up) }
    /IPC_LINK_STS_(UP|DOWN)/ && match($0, /link_num=[0-9]+/) {
      up[substr($0, RSTART, RLENGTH)] = $0 ~ /IPC_LINK_STS_UP/
    }
    END { for (link in up) if (up[link]) exit 0; exit 1 }'
}
teph_ready_now() {
  this_run "$root/GW/log/ETEPH.log" | awk '/<SWC> GetSysConfigInit/ { ready = 0 } /VoIP Service is Ready/ { ready = 1 } END { exit !ready }'
}

# What the unit waits for now before it is up, into `waiting`; empty once
# it is.
waiting=()
check_up() {
  waiting=()
  report_blocks || waiting+=("every block running")
  link_up_now || waiting+=("the relay's link to the NPU (see $root_shown/GW/log/EHEDU.log and $root_shown/sim/EHEDU.jsonl)")
  teph_ready_now || waiting+=("TEPH ready (see $root_shown/GW/log/ETEPH.log)")
}

# The name a block of the load section logs as: its load entry's, but for
# FAROX, which logs as GFAROX while the relay and the load section know it
# as EFAROX.
block_log() { # <load entry>
  case $1 in
  EFAROX) echo GFAROX ;;
  *) echo "$1" ;;
  esac
}

# The unit not up in time: what it waits for, each block that is not
# running with where to look, and the failure logs of this run.
explain_not_up() {
  local entry name line
  say "unit not up after $up_wait s; waiting for: $(IFS=';'; echo "${waiting[*]}" | sed 's/;/; /g')"
  for entry in "${entries[@]}"; do
    name=${entry%% *}
    [ "${block_pid[$name]:-0}" = 0 ] || continue
    say "  block $name (${entry#* }) is not running; see $root_shown/GW/log/$(block_log "$name").log and the supervisor's lines on it in $root_shown/GW/log/EZUV.log"
  done
  while IFS= read -r line; do [ -z "$line" ] || say "  failure log $line"; done < <(this_run_failures)
}
