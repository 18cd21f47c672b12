#!/bin/sh
# The busybox tftp client's command line over a directory that plays the
# server ($KVR_ROOT/srv/tftp): -g fetches -r into -l, -p stores -l as -r.
echo "tftp $*" >> "$KVR_ROOT/sim/stub.calls"
mode= local= remote=
while [ $# -gt 1 ]; do
  case "$1" in
    -l) local=$2; shift 2 ;;
    -r) remote=$2; shift 2 ;;
    -g) mode=get; shift ;;
    -p) mode=put; shift ;;
    *) shift ;;
  esac
done
srv="$KVR_ROOT/srv/tftp"
[ -f "$KVR_ROOT/srv/tftp.down" ] && exit 1
if [ "$mode" = get ]; then
  [ -f "$srv/$remote" ] || { : > "$local"; exit 1; }
  cp "$srv/$remote" "$local"
else
  mkdir -p "$(dirname "$srv/$remote")" && cp "$local" "$srv/$remote"
fi
