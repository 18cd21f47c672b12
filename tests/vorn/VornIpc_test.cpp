// The relay link report and the direct senders.
#include "VornInProc.h"

using namespace vorntest;

namespace {

// Drives the relay link status and the direct senders over real loopback connections. Status
// bodies from the test's relay set ipcLinkUp in the block, while the senders are judged by return
// value, log line and what lands in relayRx. Delivery needs loop passes, so each test settles or
// waits before it checks for arrivals.
class VornIpcTest : public VornInProc {};

}  // namespace

TEST_F(VornIpcTest, LinkReportFollowsWordsZeroAndOneOnly) {
  CeEntity* relay = connectRelay();
  auto report = [&](const std::string& body) {
    relaySend(relay, body, IPCS_nfIpcStatus);
    settle();
  };
  const uint32_t up = 1, down = 0, other = 2;
  report(std::string(reinterpret_cast<const char*>(&up), 4));
  EXPECT_EQ(1, ipcLinkUp);
  EXPECT_TRUE(log_.hasLineEndingWith("HEDUs are connected."));
  // Sent while the link is up, so a 2 taken as either state change would show as a new log line or
  // a cleared flag.
  report(std::string(reinterpret_cast<const char*>(&other), 4));
  EXPECT_EQ(1, ipcLinkUp);
  // Both bytes are zero: read as a status they would mean down, so the flag staying 1 shows the
  // length check came first.
  report(std::string(2, '\0'));  // no whole status word
  EXPECT_EQ(1, ipcLinkUp);
  EXPECT_TRUE(log_.hasLineEndingWith("[cb_nfIpcStatus] body of 2 bytes has no status word: ignored"));
  report(std::string(reinterpret_cast<const char*>(&down), 4));
  EXPECT_EQ(0, ipcLinkUp);
  EXPECT_TRUE(log_.hasLineEndingWith("Connection between HEDUs lost."));
}

// The relay goes away after reporting its link up: the report ends with its
// connection, and a restarted relay gets nothing before it reports again.
TEST_F(VornIpcTest, LinkReportEndsWithTheRelaysConnection) {
  CeEntity* relay = connectRelay();
  const uint32_t up = 1;
  relaySend(relay, std::string(reinterpret_cast<const char*>(&up), 4), IPCS_nfIpcStatus);
  settle();
  ASSERT_EQ(1, ipcLinkUp);
  // TearDown deletes whatever is in peers_, so the relay must leave the list before it is deleted
  // here.
  peers_.clear();
  delete relay;
  ASSERT_TRUE(runUntil([] { return cmBlk.table[VORN_ROW_RELAY].conn == nullptr; }));
  EXPECT_EQ(0, ipcLinkUp);
  connectRelay();
  // The new connection alone does not raise ipcLinkUp, so the hook-off stays in msgTxQueue.
  SendCallMsgSliHookOff(0, 1);
  settle();
  EXPECT_TRUE(relayRx.empty());
  EXPECT_EQ(1u, msgTxQueue.mCount());
}

TEST_F(VornIpcTest, SendersRefuseWhatTheyCannotSend) {
  CeEntity* relay = connectRelay();
  CeConn* conn = cmBlk.table[VORN_ROW_RELAY].conn;
  // A relay message without payload is the header alone.
  EXPECT_EQ(1, sendMsgtoExt(conn, nullptr, 0, WIRL_rqMsg, 0x030A0100));
  ASSERT_TRUE(runUntil([] { return relayRx.size() == 1; }));
  EXPECT_EQ(CM_RELAY_HEAD_LEN, relayRx[0].head.bodyLen);
  struct Case {
    CeConn* conn;
    const void* payload;
    uint32_t len;
    uint32_t dst;
    const char* line;
  };
  const uint8_t byte = 0;
  // Each row spoils one argument; a null payload is refused here because its length is 1, not 0.
  const Case cases[] = {
      {nullptr, &byte, 1, 1, "[sendMsgtoExt] connection is null"},
      {conn, nullptr, 1, 1, "[sendMsgtoExt] msg is null"},
      {conn, &byte, 1, 0, "[sendMsgtoExt] dst is 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, sendMsgtoExt(c.conn, c.payload, c.len, WIRL_rqMsg, c.dst));
    EXPECT_TRUE(log_.hasLineEndingWith(c.line)) << c.line;
  }
  EXPECT_EQ(0, sendMsgtoBlk(4, &byte, 1, 0x06050002));
  EXPECT_TRUE(log_.hasLineEndingWith("[sendMsgtoBlk] Block ID is ERROR!!"));
  // No DSP peer was connected in this test, so the row is valid but its connection is null.
  EXPECT_EQ(0, sendMsgtoBlk(VORN_ROW_DSP, &byte, 1, 0x06050002));
  EXPECT_TRUE(log_.hasLineEndingWith("[sendMsgtoBlk] Blk Conn(1)is NULL"));
  EXPECT_EQ(0, SendLongTimeProcToDowke(1));
  EXPECT_TRUE(log_.hasLineEndingWith("[SendLongTimeProcToDowke] DOWKE Conn is NULL"));
  // Gives a wrongly sent message time to arrive; the count must still be the one header-only
  // message.
  settle();
  EXPECT_EQ(1u, relayRx.size());
  (void)relay;
}
