// Linked into the TEPH fuzz targets in place of the block's pause
// (taskDelay, wrapped at link time): its pauses wait for a DSP, an API
// server or a queue reader that a fuzz target does not have, so a
// decoder's retry after a failed send would spend 100 ms of every input
// asleep.  Bounded loops count their pauses, so they still end.
extern "C" void __wrap__Z9taskDelayi(int) {}
