// The channel primitives the media threads compose their operations of:
// the per-channel parameters, the per-call options, RTP and RTCP on and
// off, clearing a channel, recreating it after a failure, and the
// control-fail path every failed step of a call ends in.  Each returns 0
// or -1 (logged) unless said otherwise.
#pragma once

#include <cstdint>

#include "mgcp_params.h"  // params_ready and SetParameters

// The wait of CRCX, MDCX and DLCX for params_ready, in 10-ms steps up to
// mgcpParamsWaitMs (2 s).  1 when ready; 0 after the bound, when the
// channel's parameters are marked missing so that the operation's
// recovery applies them again.  Its line gives the time that passed, which
// a loaded board makes longer than the steps' sum.
extern int mgcpParamsWaitMs;
int mgcpParamsWait(uint16_t ch);

int MGCPmgr_device_paraset(uint16_t ch);
int channel_paraset(uint16_t ch);
int channelOptionSet(uint16_t ch, uint8_t ptmng);
int MGCPmgr_Pcm_Setup(uint16_t ch);
// The RTP payload code of a codec (pcmType: 0 A-law).
uint16_t mgcpPayloadCode(uint8_t rtpCodec, uint8_t pcmType);
int MGCPmgr_RTP_start(uint16_t ch);
int MGCPmgr_rtp_disable(uint16_t ch);
int MGCPmgr_rtcp_control(uint16_t ch, uint8_t flag);
int MGCPmgr_channel_clear(uint16_t ch);
int MGCPmgr_recovery(uint16_t ch);
void MGCPmgr_control_fail(uint16_t ch);
void MGCPmgr_THC_start(uint16_t ch);
int MGCPmgr_echo_canceler_set(uint16_t ch);
// An IP-redirect channel for the record's channel (no path starts it).
int ipredirect_msg(const uint8_t* rec);

// Milliseconds of the monotonic clock, cut to 32 bits (rtp_start_ms).
int32_t mgcpMonoMs();
// Milliseconds from a reading of mgcpMonoMs to now.
int32_t mgcpMsSince(int32_t start);
