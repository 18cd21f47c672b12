// Connection create, modify and delete on a channel's media thread, for
// records whose media type is not an SRTP suite.  None returns a result: a
// failed DSP command is logged and, where the step says so, ends in the
// control-fail path, which clears and recreates the channel.
#pragma once

#include <cstdint>

#include "mgcp_main.h"

void AudioStartMsg(const uint8_t* rec);
void MGCPmgr_AudioModifyMsg(const uint8_t* rec);
// Only the record's channel is read.
void MGCPmgr_AudioStopMsg(const uint8_t* rec);
// The call parameters of a record into the channel's call record.
void MGCPmgr_CodecInfo_set(const MgcpRecord& r, uint16_t ch);
// The codec a call uses for the record's codec number (3 for an unknown one).
uint8_t mgcpValidCodec(uint8_t codec);
// Frames per packet of a packet time for a codec.
uint8_t mgcpFramesOf(uint8_t codec, int ptimeMs);
// Voice options from the channel's send mode; the builder's result.
int mgcpVoiceOptions(uint16_t ch);
// The local loopback rule: the peer channel of a call towards the unit's
// own address and one of its RTP ports, or -1.
int mgcpLoopbackPeer(uint32_t remoteIp, uint16_t remotePort);
// The local loopback towards the peer channel of a call to one of the
// unit's own ports (never the channel itself); best effort, line logged.
void mgcpLoopbackIfOwn(uint16_t ch, const char* line);
// IP-side DTMF detection and the DTMF options of the call; failures are
// only logged under op.
void mgcpDtmfSteps(uint16_t ch, const char* op);
// A CRCX record as the test hook builds it (and tests).
void mgcpRecordBuild(uint8_t rec[MGCP_MAIL_LEN], uint8_t type, uint16_t ch, uint32_t ip, uint16_t rtp,
                     uint16_t rtcp, uint8_t codec, uint8_t sendMode, uint8_t ptime);
