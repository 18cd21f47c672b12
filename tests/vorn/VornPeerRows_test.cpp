// A second connection that presents a peer's id comes and goes while the
// peer's own connection stays up: the row must go back to the peer's own
// connection, which keeps carrying the peer's traffic.
#include "VornInProc.h"

using namespace vorntest;

namespace {

struct PeerRx {
  CeEntity* to;
  uint32_t msgId;
};
std::vector<PeerRx> peerRx;  // what the test's supervisor blocks received

void recordPeer(CeMsg* msg, CeEntity* entity, CeConn*) { peerRx.push_back({entity, msg->head.msgId}); }

const CeMsgHandler noHandlers[] = {{nullptr, 0, 1, nullptr}};

class VornPeerRowsTest : public VornInProc {
 protected:
  void SetUp() override {
    VornInProc::SetUp();
    peerRx.clear();
  }

  // The same peer a second time, first in the block's row while it lasts,
  // then gone again.
  void secondComesAndGoes(const char* name, const CeMsgHandler* table, int32_t row) {
    CeConn* own = cmBlk.table[row].conn;
    CeEntity* second = connectPeer(name, table, row);
    ASSERT_TRUE(runUntil([&] { return cmBlk.table[row].conn != own; })) << name;
    CeConn* seconds = cmBlk.table[row].conn;
    peers_.pop_back();
    delete second;
    ASSERT_TRUE(runUntil([&] { return cmBlk.table[row].conn != seconds; })) << name;
    EXPECT_EQ(own, cmBlk.table[row].conn) << name;
  }

  // The relay as this unit has it (below the block's id): a listener of the
  // test that the block dials, up in its row.
  CeEntity* dialledRelay() {
    const SwcBlkInfo& info = cmBlk.table[VORN_ROW_RELAY].info;
    EXPECT_TRUE(cmBlockShouldConnect(VORN_ROW_RELAY)) << "the block dials the relay itself";
    CeEntity* relay = new CeEntity(info.entityID, uint32_t(swcCurSysID), CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL,
                                   CM_BLK_BUFF_LEN, CM_BLK_GROW_SIZE);
    peers_.push_back(relay);
    relay->registerMsgHandler(relayTable);
    EXPECT_NE(nullptr, relay->serverInitialize("localhost", info.ports[0], 0, CE_IPV_4));
    cmBlockConnectPeers("test");
    EXPECT_TRUE(runUntil([&] {
      return cmBlk.table[VORN_ROW_RELAY].conn != nullptr && relay->findConnected(swcOwnEntityID) != nullptr;
    })) << log_.text();
    return relay;
  }

  bool received(CeEntity* to, uint32_t msgId, size_t nth = 1) {
    return runUntil([&] {
      size_t seen = 0;
      for (const PeerRx& r : peerRx)
        if (r.to == to && r.msgId == msgId) ++seen;
      return seen >= nth;
    });
  }
};

TEST_F(VornPeerRowsTest, SupervisorKeepsItsRowAfterASecondConnectionWithItsId) {
  CeEntity* ezuv = connectPeer("EZUV", noHandlers, VORN_ROW_SUPERVISOR);
  ezuv->unknownMsgFn = recordPeer;
  secondComesAndGoes("EZUV", noHandlers, VORN_ROW_SUPERVISOR);

  // Heartbeat answers and the block's own reports reach the supervisor.
  CeConn* conn = ezuv->findConnected(swcOwnEntityID);
  ASSERT_NE(nullptr, conn);
  static CeMsgBuf beat;
  memset(&beat.head, 0, sizeof beat.head);
  beat.head.msgId = OAMS_rqHeartbeat;
  beat.head.src = ezuv->entId;
  beat.head.dest = swcOwnEntityID;
  ASSERT_EQ(1, conn->send(&beat));
  EXPECT_TRUE(received(ezuv, OAMS_rqHeartbeat));
  EXPECT_EQ(1, SendLongTimeProcToDowke(1));
  EXPECT_TRUE(received(ezuv, OAMS_nfLongTimeProcessing));
}

TEST_F(VornPeerRowsTest, RelayKeepsItsRowAndLinkAfterASecondConnectionWithItsId) {
  CeEntity* relay = connectRelay();
  const uint32_t up = 1;
  relaySend(relay, std::string(reinterpret_cast<const char*>(&up), 4), IPCS_nfIpcStatus);
  ASSERT_TRUE(runUntil([] { return ipcLinkUp == 1; }));
  secondComesAndGoes("EHEDU", relayTable, VORN_ROW_RELAY);
  EXPECT_EQ(1, ipcLinkUp);

  // A card message goes out on the relay's own connection.
  relayRx.clear();
  SendCallMsgSliHookOff(0, 1);
  txService();
  EXPECT_TRUE(runUntil([] { return !relayRx.empty(); }));

  // Its own connection's end still takes the link down.
  peers_.clear();
  delete relay;
  ASSERT_TRUE(runUntil([] { return cmBlk.table[VORN_ROW_RELAY].conn == nullptr; }));
  EXPECT_EQ(0, ipcLinkUp);
}

// The block's own client connection to the relay ends while the relay is
// gone: the retry it requests at once is not a connection of the row, so
// the row is left empty and the link the relay reported is taken as down.
TEST_F(VornPeerRowsTest, OwnClientConnectionEndingWithItsRetryPendingEmptiesTheRowAndTakesTheLinkDown) {
  const SwcBlkInfo& info = cmBlk.table[VORN_ROW_RELAY].info;
  CeEntity* relay = dialledRelay();
  ASSERT_FALSE(HasFailure());
  CeConn* own = cmBlk.table[VORN_ROW_RELAY].conn;
  ASSERT_EQ(CeClient, own->choice);
  const uint32_t up = 1;
  relaySend(relay, std::string(reinterpret_cast<const char*>(&up), 4), IPCS_nfIpcStatus);
  ASSERT_TRUE(runUntil([] { return ipcLinkUp == 1; }));

  peers_.pop_back();
  delete relay;
  ASSERT_TRUE(runUntil([&] { return cmBlk.table[VORN_ROW_RELAY].conn != own; })) << log_.text();
  EXPECT_EQ(nullptr, cmBlk.table[VORN_ROW_RELAY].conn);
  EXPECT_EQ(0, ipcLinkUp);
  CeConn* retry = cmBlk.entity->findConn(info.entityID);
  ASSERT_NE(nullptr, retry) << "the retry is pending";
  EXPECT_EQ(nullptr, cmBlk.entity->findConnected(info.entityID));
}

// The block dials the relay; a program that has the access code and
// presents the relay's id neither takes the row nor reports the link, and
// the card messages keep going out on the block's own connection.
TEST_F(VornPeerRowsTest, ARelayIdOverAConnectionTheBlockDidNotOpenIsNotHeardNorSentTo) {
  CeEntity* relay = dialledRelay();
  ASSERT_FALSE(HasFailure());
  CeConn* own = cmBlk.table[VORN_ROW_RELAY].conn;
  ASSERT_EQ(CeClient, own->choice);
  const CeMsgHandler impostorTable[] = {
      {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, recordPeer},
      {nullptr, 0, 1, nullptr},
  };
  CeEntity* impostor = new CeEntity(relay->entId, uint32_t(swcCurSysID), CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL,
                                    CM_BLK_BUFF_LEN, CM_BLK_GROW_SIZE);
  peers_.push_back(impostor);
  impostor->registerMsgHandler(impostorTable);
  ASSERT_NE(nullptr, impostor->requestConnection(swcOwnEntityID, "127.0.0.1", swcOwnPort, nullptr, 0, 0, CE_IPV_4));
  ASSERT_TRUE(runUntil([&] { return impostor->findConnected(swcOwnEntityID) != nullptr; }));
  settle();
  EXPECT_EQ(own, cmBlk.table[VORN_ROW_RELAY].conn);

  const uint32_t up = 1;
  log_.clear();
  relaySend(impostor, std::string(reinterpret_cast<const char*>(&up), 4), IPCS_nfIpcStatus);
  runUntil([&] { return ipcLinkUp == 1 || log_.mentions("not the block's own connection to that peer"); });
  settle();
  EXPECT_EQ(0, ipcLinkUp);
  EXPECT_EQ(1, log_.countContaining("not the block's own connection to that peer")) << log_.text();

  // The block's own connection: the link report counts, and a card message
  // goes out on it, not to the other.
  relaySend(relay, std::string(reinterpret_cast<const char*>(&up), 4), IPCS_nfIpcStatus);
  ASSERT_TRUE(runUntil([] { return ipcLinkUp == 1; }));
  relayRx.clear();
  SendCallMsgSliHookOff(0, 1);
  txService();
  EXPECT_TRUE(runUntil([] { return !relayRx.empty(); }));
  settle();
  EXPECT_TRUE(peerRx.empty());
}

}  // namespace
