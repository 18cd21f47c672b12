// Messages between the supervisors of different units, which travel only
// through the unit's relay block: the handler of a relayed message, the
// sender of one, and the reaction to the relay's link reports.
//
// A relayed control message can reboot the board, set its clock or switch
// its services, so it is acted on only when it came over the connection the
// supervisor opened to the own relay block (anyone with the access code can
// be accepted under the relay's id) and its relay header names another
// unit's supervisor or the configuration block as its source.  The relay's
// link reports are taken from that connection only as well.
#pragma once

#include <cstdint>

class CeMsg;
class CeEntity;
class CeConn;

// Link number of a report that any link may carry.
constexpr uint32_t DOWKE_LINK_ANY = 0xFFFFFFFFu;
// The largest inner body: a full message body less the relay header.
constexpr uint32_t DOWKE_RELAY_INNER_MAX = 49976;

// The supervisor's connection to the own relay block (EHEDU instance 0),
// null when there is none.
CeConn* dowkeRelayConn();
// Whether conn is the connection the supervisor opened to the relay block.
bool dowkeOwnRelayConn(const CeConn* conn);
// Whether a relayed message with that relay-header source that came over
// conn may be acted on.
bool dowkeRelaySenderOk(CeConn* conn, uint32_t srcEntId);

// Sends one relayed message to dest over conn (the relay connection); 1
// when the connection took it.
int sendMsgtoExt(CeConn* conn, const void* body, uint32_t len, uint32_t msgId, uint32_t dest, uint32_t link);
// 1, or 0 when a requested reboot or restart failed or the message was
// dropped.
int dowkeMsgRelayHandler(CeMsg* msg, CeEntity* entity, CeConn* conn);
void dowkeIpcStatusHandler(CeMsg* msg, CeEntity* entity, CeConn* conn);
