// HEDU's drop line of a relayed message, flooded (support/RelayFlood.h).
#include "hedu/Hedu.h"
#include "support/RelayFlood.h"

INSTANTIATE_TEST_SUITE_P(Hedu, RelayFlood,
                         testing::Values(RelayFloodCase{"HEDU, shorter than the relay header", cb_rqIPCMsgRelay,
                                                        std::string(10, '\x7e'), "[cb_rqIPCMsgRelay] msg from 0x"}));
