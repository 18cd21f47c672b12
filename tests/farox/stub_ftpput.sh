#!/bin/sh
# busybox ftpput's command line over a directory that plays the server
# ($KVR_ROOT/srv/ftp):  ftpput -v -u USER -p PASS HOST -P PORT REMOTE LOCAL
echo "ftpput $*" >> "$KVR_ROOT/sim/stub.calls"
[ -f "$KVR_ROOT/srv/ftp.down" ] && exit 1
eval "remote=\${$(($#-1))}"
eval "local=\${$#}"
mkdir -p "$(dirname "$KVR_ROOT/srv/ftp/$remote")" && cp "$local" "$KVR_ROOT/srv/ftp/$remote"
