// The per-channel parameter sets after start-up: SetParameters re-applies
// the DSP parameter set to every channel when a new one arrives, and the
// media threads wait, bounded, for a channel's parameters before a call
// command.
//
// params_ready is written by the configuration thread and the device
// initialisation and read by the channel's media thread, so it is only
// reached through the two accessors (atomic).
#pragma once

#include <cstdint>

constexpr int MGCP_PARAMS_WAIT_MS = 2000;
constexpr int MGCP_PARAMS_POLL_MS = 10;
// Further rounds over the channels that failed, 100 ms apart.
constexpr int MGCP_PARAMS_RETRIES = 2;
constexpr int MGCP_PARAMS_RETRY_MS = 100;

int mgcpParamsReadyGet(int ch);
void mgcpParamsReadySet(int ch, int value);

// Every channel below qev_max_ch, from 0 up; a channel that fails is
// passed (the others still get theirs) and tried again after the pass.
// 0 when every channel ended with its parameters, -1 otherwise (those
// channels keep params_ready 0).
int SetParameters();

// The media thread's wait before CRCX, MDCX, DLCX and FAX_START: up to
// 2 s in 10-ms steps; then the channel's parameters are applied once more
// on the calling thread.  0 when the channel has its parameters, -1 when
// it still has none (the caller runs its failure path).
int mgcpParamsReadyWait(int ch, int maxMs = MGCP_PARAMS_WAIT_MS);
