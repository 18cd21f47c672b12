// TEPH's drop line of a relayed message, flooded (support/RelayFlood.h).
#include "support/RelayFlood.h"
#include "teph/GtephIpc.h"

INSTANTIATE_TEST_SUITE_P(
    Teph, RelayFlood,
    testing::Values(RelayFloodCase{"TEPH, shorter than the relay header", cb_rqMsgRelay, std::string(10, '\x7e'),
                                   "[cb_rqIPCMsgRelay] relayed message dropped: relay body of 10 bytes"}));
