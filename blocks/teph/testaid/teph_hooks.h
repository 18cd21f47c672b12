// Test hooks an engineer runs by hand on a board to drive channels without
// the call block: connection requests as the call block would send them,
// connections set up and ended on the calling thread, and a channel's DSP
// channel created, destroyed or given its parameters.  Test builds only.
#pragma once

#include <cstdint>
#include <cstdio>

// The peer of ipcMgcpCrcxTest's connection.
constexpr uint32_t IPC_TEST_PEER_IP = 0x7F000001;  // 127.0.0.1
constexpr uint16_t IPC_TEST_PEER_RTP = 40000;
constexpr uint16_t IPC_TEST_PEER_RTCP = 40001;

// A QEV_MGCP create (codec number 1, plain RTP, send and receive) or
// delete for the channel, handed to the internal-message side as if the
// call block had sent it: it reaches the channel's mailbox.
void ipcMgcpCrcxTest(int ch);
void ipcMgcpDlcxTest(int ch);

constexpr int MGCP_TEST_ALL = -1;
// A CRCX run on the calling thread for one channel or, with MGCP_TEST_ALL,
// every channel: codec and frames from the simulation settings, send only,
// gains 32.  Mode 0: towards the simulation destination at the channel's
// own RTP port; mode 1: towards the unit itself at the RTP port of the
// neighbour channel (odd channels the one below, even the one above).  The
// number of channels it ran for.
int mgcpCrcxTest(int ch, int mode);
// A DLCX on the calling thread for one or every channel; the number run.
int mgcpDlcxTest(int ch);

// The voice DSP channel of a channel created or destroyed, or its
// parameter set applied; each prints its result line on out.  0 or -1.
int mgcpChannelCreateTest(FILE* out, uint16_t ch);
int mgcpChannelDestroyTest(FILE* out, uint16_t ch);
int mgcpParasetTest(FILE* out, uint16_t ch);
