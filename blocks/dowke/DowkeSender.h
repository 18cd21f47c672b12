// Who may send what to the supervisor.  Its blocks never connect to it:
// it connects to each block it started, so the connections it opened
// itself (clients, to an entity id it chose) are the only ones whose peer
// it knows.  Heartbeat answers, log-level reports and the control rows
// (reboot, restart, system down, factory reset, mode change, clock,
// upgrade flag, log levels, service status) count only on those.
#pragma once

#include "ce/CeConn.h"
#include "ce/CeMsg.h"

// 1 when the message may be acted on.  Otherwise it is dropped with a
// line: a heartbeat answer once per connection, the others once per sender
// and message id, then counted.
int dowkeSenderAllowed(const CeMsg* msg, CeConn* conn);

// Whether the lines a received message writes (its trace, its handler's
// lines) go out now: always for a connection the supervisor opened; for
// any other (anyone who passed the handshake may send without end) once
// per kind of line, sender and message id, then counted, with tail ending the line that
// goes out.
int dowkeRxLinesDue(const CeConn* conn, const char* kind, uint32_t msgId, char* tail, size_t tailCap);
