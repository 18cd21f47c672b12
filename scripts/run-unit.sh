#!/usr/bin/env bash
# Runs the sample unit: an ECU with a 40-port line card.  Its supervisor
# DOWKE runs in the foreground and starts, from the unit's load section, the
# line-card block VORN, the media-gateway block TEPH and the fake peers that
# play the DSP, relay, configuration and call blocks.  Ctrl-C stops the whole
# unit.
#
#   scripts/run-unit.sh [<root>]
#
# The unit is laid out under <root> (default: a fresh directory under /tmp),
# which serves as KVR_ROOT and QK_HOME; nothing outside it is touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"

"$top/scripts/setup-deps.sh"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target DOWKE VORN TEPH FAKEPEER kvr-sample-unit >/dev/null

root=${1:-$(mktemp -d /tmp/kvr-unit.XXXXXX)}
mkdir -p "$root"
root=$(cd "$root" && pwd)
"$build/sim/kvr-sample-unit" "$root" "$build/blocks/dowke/DOWKE" "$build/blocks/vorn/VORN" "$build/blocks/teph/TEPH" \
  "$build/sim/FAKEPEER"

export KVR_ROOT="$root" QK_HOME="$root" KVR_HOSTNAME=127.0.0.2
# The board programs the supervisor may run are the unit's recording stubs.
export PATH="$root/bin:$PATH"
cat <<EOF
unit:     $root
logs:     $root/GW/log/<block>.log (DEREZ, ETEPH, EYOSK, EHEDU, WIRL, PELVA)
records:  $root/sim/<ROLE>.jsonl (what each fake peer received and sent)
failures: $root/GW/fail
stubs:    $root/sim/stub.calls (restart, reboot and cli calls)
DOWKE writes its CRIT lines here.  Ctrl-C stops the unit.
EOF

cd "$root"
# DOWKE stays in the foreground when given three arguments.  It runs in a
# process group of its own, which its blocks join: Ctrl-C reaches this
# script, which hands it to DOWKE alone, and DOWKE stops its blocks.
set -m
"$root/bin/DOWKE" foreground unit run &
unit=$!
set +m
stop() { kill -INT "$unit" 2>/dev/null || true; }
trap stop INT TERM
while kill -0 "$unit" 2>/dev/null; do
  wait "$unit" || true
done
# A block that outlived its supervisor ends with the group.
kill -TERM -- "-$unit" 2>/dev/null || true
echo "unit stopped; its files stay in $root"
