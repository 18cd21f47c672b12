// The remote peers a unit is configured to talk to: the addresses of the
// systems of its system tables.  The handshake throttle gives each of them
// a party of its own (CeAuthThrottle.h), so strangers never slow them down.
#pragma once

class CeEntity;

// Resolves the host names of the system table once and makes them the
// entity's configured peers.  A name that does not resolve is left out
// with a DEB1 line.  Returns the number of addresses known.
int cmUtilSetKnownPeers(CeEntity* entity);
