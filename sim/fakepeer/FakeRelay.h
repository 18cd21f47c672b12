// The relay role of the fake peer.
#pragma once

#include <cstdint>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"

// 1: a "CfgMsgLinkCheck" is answered with LINK_CHK_ACK (the default).
extern int fakeAckOn;

// IPCS_rqMsgRelay: recorded, answered when it is a link check, forwarded
// to its final destination when the relay is connected to it.
void fakeOnRelay(CeMsg* msg, CeEntity* entity, CeConn* conn);

// A relay body (relay header and inner message) sent to a block as the
// relay delivers it, with the next sequence number; 1/0.
int fakeRelayDeliver(const char* toBlk, uint32_t srcEntId, uint32_t innerMsgId, const uint8_t* inner,
                     uint32_t innerLen);
// IPCS_nfIpcStatus to the local blocks that read it (the line-card and
// media-gateway blocks); 1 when one of them got it.  A block that connects
// later gets the last status at once, as from a real relay.
int fakeRelayStatus(uint32_t status);
void fakeRelayPeerUp(CeConn* conn);
