// The standalone fake's message path: a framework entity of its own that
// connects to the media-gateway block of its unit and hands the fake's
// answers and indications to it as the block message
// GTEPH_rqMsg_FromHOLMA (0x06070002), as the real API-server block may.
// The script line "deliver message" chooses this path, "deliver queue" the
// response queue again.
//
// The block's entity id and port come from the unit's system information
// file (QK_HOME); the fake takes the id of the block's system with block id
// FAKE_HOLMA_LINK_BLK_ID, which no block of the unit uses.  The connection
// is made again whenever it is lost (the block restarted).  Records are
// handed from the fake's answering thread to the loop through a pipe;
// those that find no connection are dropped and counted.
#pragma once

#include <cstdint>
#include <string>

class FakeHolma;

constexpr uint32_t FAKE_HOLMA_LINK_BLK_ID = 0x07FE;
constexpr uint32_t FAKE_HOLMA_LINK_MSG = 0x06070002;
constexpr int FAKE_HOLMA_LINK_RETRY_MS = 200;

// On the thread that will run the loop: the system tables, the event world,
// the entity and the message path of fake.  1, or 0 with *why.
int fakeHolmaLinkOpen(FakeHolma* fake, const char* blockName, std::string* why);
// One pass of the loop; it returns after an event or after a byte written
// to fakeHolmaLinkWakeFd() (from a signal handler: write is safe there).
void fakeHolmaLinkPass();
int fakeHolmaLinkWakeFd();
// Records handed over, and dropped for want of a connection.
uint64_t fakeHolmaLinkSent();
uint64_t fakeHolmaLinkDropped();
