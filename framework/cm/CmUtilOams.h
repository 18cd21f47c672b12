// The OAMS requests every block answers with the framework's own handlers:
// heartbeat, log-level query, log-level change and software version.  They
// have the handler-row signature and go into the blocks' handler tables.
//
// Replies are built on the handler's stack with every byte that goes out
// set (zero where the reply has no value), and sent over the entity's own
// connection to the requester when it has one, else over the first of the
// requester's id.
#pragma once

#include <cstddef>

#include "ce/CeEntity.h"
#include "ce/CeMsg.h"

constexpr size_t CM_VER_TEXT_SIZE = 256;  // each text field of OAMS_rsSwVer
constexpr uint32_t CM_SWVER_BODY_LEN = 8 + 2 * CM_VER_TEXT_SIZE;
constexpr uint32_t CM_LOGLEVEL_BODY_LEN = 12;
constexpr size_t CM_LOGSET_TEXT_SIZE = 512;  // a change text longer than 511 characters is cut

// The supervisor's entity id (block and system bytes); OAMS_ctChgLogLev is
// applied only from a connection whose remote entity it is.  0 (the start
// value) takes it from nobody.  The block skeleton sets it from its peer
// table.
void cmUtilSetSupervisorEntId(uint32_t entId);
uint32_t cmUtilSupervisorEntId();

// Reply with the request's id and body length, first body word 0.  A body
// longer than the connection can write is answered with the longest body
// it can write.
void cmUtilProcHeartbeat(CeMsg* msg, CeEntity* entity, CeConn* conn);
// OAMS_rsLogLevel: the request's first two body words and the log level word.
void cmUtilProcRqLogLevel(CeMsg* msg, CeEntity* entity, CeConn* conn);
// Applies the body text as log keywords; an empty body changes nothing,
// nor does one from a peer that is not the supervisor (one line per peer).
void cmUtilProcChgLogLev(CeMsg* msg, CeEntity* entity, CeConn* conn);
// OAMS_rsSwVer with the framework's version text and build stamp.
void cmUtilProcSwVer(CeMsg* msg, CeEntity* entity, CeConn* conn);

// The framework's version text ("@(#) ...") and build stamp.
const char* cmUtilVersionText();
const char* cmUtilBuildText();
