// DOWKE's drop line of a relayed message, flooded (support/RelayFlood.h).
#include "DowkeRelay.h"

#include "support/RelayFlood.h"

namespace {

// Hands the shared flood suite's message, entity and connection unchanged to DOWKE's relay
// handler, whose drop line is checked.
void dowkeRelay(CeMsg* msg, CeEntity* entity, CeConn* conn) { dowkeMsgRelayHandler(msg, entity, conn); }

}  // namespace

// The body's 8 bytes fall short of the 24-byte relay header; the expected line names that length,
// so change both together.
INSTANTIATE_TEST_SUITE_P(Dowke, RelayFlood,
                         testing::Values(RelayFloodCase{"DOWKE, shorter than the relay header", dowkeRelay,
                                                        std::string(8, '\x7e'),
                                                        "[dowkeMsgRelayHandler] relayed message of 8 bytes dropped"}));
