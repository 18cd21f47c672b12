// The NPU relay role of the fake peer (role NHEDU, a block of the NPU
// system): the NPU end of the unit relay's link.  It listens for the link
// at its system's address, port + 1; answers the unit relay's link-init
// and sends a link heartbeat every second on every initialised link; hands
// a relayed message from the link to the NPU block (the fake WIRL or PELVA,
// connected to it as its local blocks) whose block id the destination
// carries, whole relay header and all, and puts the NPU blocks' relay
// messages on the link; answers the line-card block's link check as the
// configuration block while "ack on" (the default).  Every link frame but
// the heartbeats is recorded, a relayed one as IPCS_rqMsgRelay with its
// relay header, the peer being the header's unit block (the unit relay for
// the link's own frames).
//
// The role's script starts when the first message of the line-card block
// comes over the link: from then on that block is connected to its relay.
#pragma once

#include <cstdint>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"

bool fakeIsNpuRelay();
// Opens the link listener and starts serving it.  1/0.
int fakeNpuStart();
// IPCS_rqMsgRelay of an NPU block: onto the link.
void fakeNpuOnBlockMsg(CeMsg* msg, CeConn* conn);
// A scripted message of an NPU block to a unit block, onto the link; 1/0
// (no link is up).
int fakeNpuSend(uint32_t srcEntId, uint32_t dstEntId, uint32_t innerMsgId, const uint8_t* inner, uint32_t innerLen);
