// The per-channel parameter sets after start-up: SetParameters re-applies
// the DSP parameter set to every channel when a new one arrives, and the
// media threads wait, bounded, for a channel's parameters before a call
// command.
//
// A channel's call record belongs to its media thread while the thread
// serves: a download's channel defaults and the re-apply are handed to it
// as a mailbox record, in the order of the downloads, so no other thread
// writes the record under a running call.  A channel without a media
// thread is done on the calling thread.
//
// params_ready is written by the media thread and the device
// initialisation and read by others, so it is only reached through the
// two accessors (atomic).
#pragma once

#include <cstdint>

struct QevDspPara;

// The hand-over record: sender MGCP_SENDER_TEPH, type MGCP_PARA_APPLY,
// channel (bytes 6-7), what to do (byte 8) and the set's channel defaults
// (bytes 9-13: codec, silence, gain to RTP, gain to PCM, echo gain).
constexpr uint8_t MGCP_PARA_APPLY = 11;
constexpr int MGCP_PARA_APPLY_LEN = 16;
constexpr uint8_t MGCP_PARA_DEFAULTS = 1;  // the defaults into the call record
constexpr uint8_t MGCP_PARA_DEVICE = 2;    // the device parameters again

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
// channels keep params_ready 0).  A channel whose media thread serves gets
// the re-apply as a record and tries it there, 100 ms apart as here; it
// counts as done once handed over, -1 when its mailbox refused it.
int SetParameters();

// The set's channel defaults into the call record of every channel below
// qev_max_ch (each download does it).
void mgcpParaDefaultsSet(const QevDspPara& p);

// The media thread's part: a hand-over record of channel ch.  0 done, -1
// refused (logged) or the device parameters failed every try.
int mgcpParaServe(int ch, const uint8_t* rec, int len);

// The media thread's wait before CRCX, MDCX, DLCX and FAX_START: up to
// 2 s in 10-ms steps; then the channel's parameters are applied once more
// on the calling thread (its line gives the time that passed).  0 when the
// channel has its parameters, -1 when it still has none (the caller runs
// its failure path).
int mgcpParamsReadyWait(int ch, int maxMs = MGCP_PARAMS_WAIT_MS);
