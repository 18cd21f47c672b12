#!/bin/sh
# expect running the board's sftp scripts, over a directory that plays the
# server ($KVR_ROOT/srv/sftp).  The password comes in SFTP_PASSWORD.
#   expect -f .../download_pkg_sftp.sh host port user remote
#   expect -f .../upload_log_sftp.sh host port user dir name
echo "expect $* pw=$SFTP_PASSWORD" >> "$KVR_ROOT/sim/stub.calls"
script=$2
srv="$KVR_ROOT/srv/sftp"
[ -f "$KVR_ROOT/srv/sftp.down" ] && exit 1
case "$script" in
  *download_pkg_sftp.sh)
    [ -f "$srv/$6" ] || exit 1
    cp "$srv/$6" "$KVR_ROOT/tmp/$(basename "$6")" ;;
  *upload_log_sftp.sh)
    mkdir -p "$srv/$6" && cp "$KVR_ROOT/tmp/$7" "$srv/$6/$7" ;;
  *) exit 2 ;;
esac
