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
// relay delivers it, with the next sequence number; 1/0 (not connected).
int fakeRelayDeliver(const char* toBlk, uint32_t srcEntId, uint32_t innerMsgId, const uint8_t* inner,
                     uint32_t innerLen);
// The link state the relay reports (1 up, 0 down); it holds from now on,
// and every local block connected goes IPCS_nfIpcStatus with it.  1 when
// every local block connected got it.
int fakeRelayStatus(uint32_t status);
// A local block connected: as the real relay does, it gets the current link
// state at once (nothing while no state was ever reported), then the
// scripted card messages that waited for it.
void fakeRelayConnected(CeConn* conn);
// The maintenance block FAROX lists the relay under the supervisor's
// records (another system), so neither side's connect rule reaches the
// other: the relay asks for that connection itself when its table has a
// GFAROX row.  1 when a request went out.
int fakeRelayConnectFarox();
// A scripted card message for a block: delivered now, or kept until the
// block connects.
void fakeRelayCard(const char* toBlk, uint32_t srcEntId, const uint8_t* card, uint32_t len);
