#!/usr/bin/env bash
# A throw-away PostgreSQL server for the seizure utility, made the way its
# tests make theirs (tests/support/PgServer.cpp): initdb into a directory of
# its own under /tmp (as the postgres user when run as root), listening on 127.0.0.1 only, with
# every statement logged.  It holds the database ip_dwo with the two tables
# the utility's TUI call type reads and writes, a few sample rows, and the
# utility's own role; the unit root <root> gets the hosts line and the
# system.dat the utility finds its server by.
set -euo pipefail
# The checkout, the newlines its name may end in kept: dirname and a bare
# $(...) drop them (the "." kept through $(...) is taken off again).
here=$0
[[ $here == */* ]] || here=./$here
. "${here%/*}/whole-output.sh"
whole_output realpath -e -- "${here%/*}/.." || exit 1
top=$whole
. "$top/scripts/trusted-path.sh"
. "$top/scripts/root-max.sh"

usage() {
  cat <<'USAGE'
usage: scripts/seizure-db.sh start <root> [<port>]
       scripts/seizure-db.sh stop <root>
       scripts/seizure-db.sh psql <root> [<psql argument> ...]
  A throw-away PostgreSQL server for the seizure utility, with its database
  ip_dwo, sample rows and the utility's role.
  start       makes <root> (a fresh directory of yours, the unit root to
              give the utility as KVR_ROOT), starts a server in a new
              directory /tmp/kvr-seizure-pg-* (<root>/pg links to it) on
              127.0.0.1:<port> (default 55432), loads the sample rows and
              writes <root>/etc/hosts and <root>/GW/config/dwo/system.dat;
              a start that fails once its server runs stops the server; a
              root with ":" or a newline, one too long for the utility, /,
              and one in or above the checkout are refused
              Every user of the machine reaches 127.0.0.1:<port> and may
              log in as the utility's role root: with its built-in
              password, or, where KVR_DWO_DB_PASSWORD_FILE names a file of
              yours that only you can read (as the utility takes it), with
              the password in that file, which only who reads it knows
  stop        stops the server of <root> (its files stay: remove <root> and
              the directory <root>/pg links to when done)
  psql        runs psql on ip_dwo of the server of <root>
  -h, --help  this text
The server's log (every statement the utility ran) is <root>/pg/server.log.
USAGE
}
refuse() { { echo "seizure-db.sh: $1"; usage; } >&2; exit 2; }
fail() { echo "seizure-db.sh: $1" >&2; exit 1; }

[ $# -ge 1 ] || refuse "a command is needed"
case "$1" in
  -h | --help) usage; exit 0 ;;
  start) [ $# -ge 2 ] && [ $# -le 3 ] || refuse "start takes <root> [<port>]" ;;
  stop) [ $# -eq 2 ] || refuse "stop takes <root>" ;;
  psql) [ $# -ge 2 ] || refuse "psql takes <root>" ;;
  *) refuse "unknown command $1" ;;
esac
cmd=$1 root=$2
# The root as the kernel resolves it, its links judged on the way: one of
# another user's could lead the files written, or the server stopped,
# anywhere.
resolve_path "$root" "the root $root" || fail "$unsafe_why: another user could change where it leads; nothing done"
root=$resolved
root_shown=$(shown "$root")
if [ "$cmd" = start ]; then
  # A root the utility cannot take as its KVR_ROOT, or one that would mix
  # its files with the checkout's or the machine's, is refused before
  # anything is made.
  { root_name_ok "$root" "the root $root" && root_length_ok "$root" && root_apart "$root" "$top" "the root $root"; } ||
    fail "$unsafe_why; nothing done"
  port=${3:-55432}
  [[ $port =~ ^[1-9][0-9]*$ ]] && [ "$port" -le 65535 ] || refuse "$port is not a port"
fi

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bin/initdb" ] || { echo "seizure-db.sh: no PostgreSQL server under /usr/lib/postgresql (scripts/setup-deps.sh installs it)" >&2; exit 1; }

# The server's tools run as the postgres user when this runs as root (a
# server refuses to run as root).
as_server=()
[ "$(id -u)" -ne 0 ] || as_server=(setpriv --reuid postgres --regid postgres --init-groups)
pg() { (cd / && "${as_server[@]}" "$bin/$@"); }
# The role's password: the one the utility takes (a file of the caller's
# named by KVR_DWO_DB_PASSWORD_FILE, held to the utility's own rule: a
# regular file, not a link, the caller's, no access for others), else its
# built-in one.  It goes to psql on its standard input, never in an
# argument another user can read in the process list, quoted as an SQL
# literal.
role_password() {
  local file=${KVR_DWO_DB_PASSWORD_FILE-} fd pw
  if [ -z "${KVR_DWO_DB_PASSWORD_FILE+set}" ]; then
    password='pelican##owl'
    return 0
  fi
  [ -n "$file" ] || fail "KVR_DWO_DB_PASSWORD_FILE is set but empty: no file named; nothing done"
  [ ! -L "$file" ] || fail "KVR_DWO_DB_PASSWORD_FILE $(shown "$file") is a symbolic link, which the utility refuses; nothing done"
  local refused="KVR_DWO_DB_PASSWORD_FILE $(shown "$file") must be a regular file of yours that only you can read (mode 0600), as the utility takes it; nothing done"
  open_plain "$file" "$file" || case $? in
    2) fail "$refused" ;;
    *) fail "KVR_DWO_DB_PASSWORD_FILE $(shown "$file") cannot be read; nothing done" ;;
  esac
  fd=$opened
  if [ "$opened_uid" != "$(id -u)" ] || ((8#$opened_mode & 8#077)); then
    exec {fd}<&-
    fail "$refused"
  fi
  # What the utility keeps: the file's text without the line ends at its
  # end, then cut at its first newline.
  IFS= read -r -d '' pw <&"$fd" || true
  exec {fd}<&-
  while [[ $pw == *[$'\r\n'] ]]; do pw=${pw%?}; done
  pw=${pw%%$'\n'*}
  [ -n "$pw" ] || fail "KVR_DWO_DB_PASSWORD_FILE $(shown "$file") holds no password; nothing done"
  password=$pw
}
# The password as the inside of an SQL string literal.
sql_quoted_password() { printf '%s' "${password//"'"/"''"}"; }
sql() { pg psql -X -q -v ON_ERROR_STOP=1 -h "$srv/sock" -p "$(cat "$srv/port")" -U postgres "$@"; }

# Only a server this script started for the caller is stopped or asked: its
# link in a root of the caller's, to a server directory of its making (the
# server's user's when run as root; the caller's else), which no link of
# another user's leads to.
if [ "$cmd" != start ]; then
  { [ -O "$root" ] && [ -L "$root/pg" ] && [ "$(stat -c %u -- "$root/pg")" = "$(id -u)" ]; } ||
    fail "no server of $root_shown (no $root_shown/pg of yours)"
  resolve_path "$root/pg" "the server of $root" || fail "$unsafe_why: another user could change where it leads; nothing done"
  srv=$resolved
  case $srv in /tmp/kvr-seizure-pg-*) ;; *) srv= ;; esac
  server_uid=$(id -u)
  [ ${#as_server[@]} -eq 0 ] || server_uid=$(id -u postgres)
  [ -n "$srv" ] && [ -d "$srv" ] && [ "$(stat -c %u -- "$srv")" = "$server_uid" ] && [ -f "$srv/port" ] ||
    fail "$root_shown/pg is no server this script started"
fi
case "$cmd" in
  stop) pg pg_ctl -D "$srv/data" -m fast -w stop; exit 0 ;;
  psql) shift 2; sql -d ip_dwo "$@"; exit 0 ;;
esac

# A fresh root, made here: files are written into it, and a root made
# before by someone else could lead them anywhere through its links.
# The directories above it must be the caller's or root's alone, or the
# root could be swapped for another as it is written.  Each directory
# missing on the way is made here, one at a time (make_missing): one that
# is there by then (in /tmp, say) was made meanwhile by someone else, who
# could change what is in it, and is not taken.  A start refused here
# removes what it made (from `made_from`, the first of its directories,
# down) and writes nothing.
role_password
missing_parts "$root"
[ ${#to_make[@]} -gt 0 ] || fail "$root_shown exists: give a fresh root"
trusted_path "$existing" "the root $root" above ||
  fail "$unsafe_why: another user could change where it leads; nothing done"
refuse_made() {
  [ -z "$made_from" ] || rm -rf -- "$made_from"
  fail "$1; nothing done"
}
make_missing "this start" || refuse_made "the root $root_shown cannot be made: $unsafe_why"
trusted_path "$root" "the root $root" mine ||
  refuse_made "$unsafe_why: another user could change where it leads"
for sub in etc GW GW/config GW/config/dwo; do
  why=$(mkdir -m 0755 -- "$root/$sub" 2>&1) ||
    refuse_made "$(shown "$root/$sub") cannot be made: ${why##*: }"
done
# The server's own directory, in /tmp as the tests' are: the postgres user
# must reach it, whatever the modes of the directories above <root>.
srv=$(mktemp -d /tmp/kvr-seizure-pg-XXXXXX)
mkdir -m 0700 "$srv/sock"
echo "$port" >"$srv/port"
[ ${#as_server[@]} -eq 0 ] || chown -R postgres:postgres "$srv"
ln -s "$srv" "$root/pg"
pg initdb -D "$srv/data" -U postgres -A trust --auth-host=scram-sha-256 -E UTF8 --locale=C --no-sync >/dev/null
# From the server's start to the end of the start, a failure (or a signal)
# stops the server again: a failed start leaves no server running.  Its
# files stay, its log with them.  The trap is taken off once the start is
# done, so whenever it runs the start failed: a signal bash has no trap for
# ends it through here with status 0.
stop_failed_start() {
  local status=$? why
  pg pg_ctl -D "$srv/data" -m fast -w stop >/dev/null 2>&1 || true
  [ "$status" -ne 0 ] && why="failed (status $status)" || why="was ended by a signal"
  echo "seizure-db.sh: the start $why; its server is stopped (its log: $srv/server.log)" >&2
}
trap stop_failed_start EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
pg pg_ctl -D "$srv/data" -l "$srv/server.log" -w -t 60 start \
  -o "-c listen_addresses=127.0.0.1 -p $port -k $srv/sock -c log_statement=all -c log_connections=on" >/dev/null

sql -d postgres -c "create database ip_dwo"
sql -d ip_dwo <<SQL
-- The utility reads a mailbox's user here and sets that user's login times there.
create table DWO_SUBSCRIBERINFO (DWOID varchar(32), mbx_no int, EXT_NO varchar(32),
                                 OUTLOOK_REG varchar(4), OUTLOOK_USE varchar(4));
create table DWO_EMAIL_INFO (DWOID varchar(32), EMAIL_ADDR varchar(128), SMTP_YN varchar(1),
                             TUI_LOGIN_TIME varchar(32), TUI_LOGOUT_TIME varchar(32),
                             TUI_LOGIN_TIME_DB timestamptz);
insert into DWO_SUBSCRIBERINFO values ('u1', 77, '2001', 'Y', 'Y'), ('u2', 78, '2002', 'N', 'Y');
insert into DWO_EMAIL_INFO (DWOID, EMAIL_ADDR, SMTP_YN) values
  ('u1', 'u1@example.org', 'N'), ('u2', 'u2@example.org', 'Y');
-- The utility's role (the password it takes) sees the tables and may set
-- the login times only.  Its password stays out of the server's log,
-- which logs every other statement.
set log_statement = 'none';
create role root login password '$(sql_quoted_password)';
grant select on all tables in schema public to root;
grant update (TUI_LOGIN_TIME, TUI_LOGIN_TIME_DB) on DWO_EMAIL_INFO to root;
SQL

# The utility finds the server by the hosts line of the call-manager's name
# and the port of system.dat, both under its root.
printf '127.0.0.1 localhost\n127.0.0.1 kvr-cmu\n' >"$root/etc/hosts"
printf '[DB]\nPORT=%s\n[SEIZURE]\nDEBUG=7\n' "$port" >"$root/GW/config/dwo/system.dat"
trap - EXIT INT TERM HUP
echo "seizure-db: server of $root_shown up on 127.0.0.1:$port, in $srv ($root_shown/pg; its log $root_shown/pg/server.log)"
# A line to paste: the root as one shell word, whatever its name holds.
echo "seizure-db: run the utility as KVR_ROOT=$(quoted "$root") build/application/VPU/DWO/dwoutils/seizure/seizure ..."
