#!/usr/bin/env bash
# Runs two units on this machine: an NPU and a GWU, each in a network
# namespace of its own joined by a veth pair (10.77.0.1 and 10.77.0.2), with
# its own host name, IPC namespace and sandbox root.  Each unit's supervisor
# DOWKE starts its relay block HEDU (the GWU also probe blocks as its
# line-card, media-gateway and maintenance blocks), and the two relays link
# up.  Each unit's processes take the handshake's access multiplier from a key
# file of the unit (<dir>/{npu,gwu}/access.key, mode 0600, a fresh number each
# run, named by KVR_ACCESS_KEY_FILE), as on a deployed unit.  Needs root.
# Ctrl-C stops both units and removes the namespaces.
#
#   scripts/run-two-units.sh [<dir>]
#
# The units are laid out under <dir>/npu and <dir>/gwu (default: a fresh
# directory under /tmp).
#
# Settings:
#   KVR_BUILD_DIR=<dir>   take the programs as built there (no package
#                         check, no build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${KVR_BUILD_DIR:-}" ]; then
  build=$KVR_BUILD_DIR
else
  build="$top/build"
  "$top/scripts/setup-deps.sh"
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$top" -B "$build" >/dev/null
  cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target DOWKE HEDU SIMPROBE kvr-two-units >/dev/null
fi

dir=${1:-$(mktemp -d /tmp/kvr-two-units.XXXXXX)}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
exec "$build/sim/kvr-two-units" "$dir" "$build/blocks/dowke/DOWKE" "$build/blocks/hedu/HEDU" \
  "$build/tests/sim/SIMPROBE"
