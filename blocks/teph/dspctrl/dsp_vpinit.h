// Device initialisation: brings the voice part up once both parameter sets
// are in place.  The first run builds the channel table, reads the trace
// settings, starts the response reader and creates the queues and worker
// threads; every run (the first and any repeat) gives the DSP the unit's
// address, resets every voice channel and sends it its parameters without
// waiting for the answers.  A run is ready when the outcome of its commands
// (KeepGoing: the last send, or a failure answer that came during the run)
// is good, no "client still registered" answer came during the run, and
// every queue a call needs is open; it then sets voipReady.
// The service LED blinks 200/200 ms after every run.
//
// Runs on the start-up worker thread, never on the event loop.
#pragma once

#include <atomic>

// 1 once the tables, reader, queues and threads were built.
extern std::atomic<int> dspVpBuilt;

void DSPctrl_VP_init();
// The address command and the channel resets of a run; the outcome is in
// KeepGoing.
void dspVpCommands();
