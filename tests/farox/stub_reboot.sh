#!/bin/sh
# reboot: records its call and what the clean-up left in the log folders.
echo "reboot $* left: $(ls "$KVR_ROOT/mnt/nand1/log" 2>/dev/null | tr '\n' ' ')$(ls "$KVR_ROOT/mnt/nand0/config" 2>/dev/null | tr '\n' ' ')" >> "$KVR_ROOT/sim/stub.calls"
