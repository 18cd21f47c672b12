// An NPU's relay carrying block messages: its blocks name the link, generic
// destinations are rewritten for the bound peer's unit type, the
// supervisor's messages fan out to the sub-boards, and a unit's message
// reaches the NPU block of its destination's block id.
#include "HeduFixture.h"

using namespace hedutest;

namespace {

constexpr uint32_t GWU_RELAY = 0x02050000;
constexpr uint32_t ECU_RELAY = 0x03050000;
constexpr uint32_t OAMS_setLogLevel = 0x03000020;

class HeduNpuRelay : public HeduInProc {
 protected:
  void SetUp() override {
    startRelay(1, "");
    supervisorStarts();
    // A block of the NPU that connects to its relay.
    blk_ = new CeEntity(entOf("DEREZ") | 0x00000001u, 1, CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL, CM_BLK_BUFF_LEN,
                        CM_BLK_GROW_SIZE);
    peers_.push_back(blk_);
    blk_->registerMsgHandler(heardTable);
    ASSERT_NE(nullptr, blk_->requestConnection(swcOwnEntityID, "127.0.0.1", swcOwnPort, nullptr, 0, 0, CE_IPV_4));
    ASSERT_TRUE(runUntil([&] { return cmBlk.table[HEDU_ROW_VORN].conn != nullptr; })) << log_.text();
    gwu_ = bind(GWU_RELAY, 0, GWU_ADDR);
    ecu_ = bind(ECU_RELAY, 1, ECU_ADDR);
    ASSERT_TRUE(runUntil([] { return g_GhedLinkInfo[0].connected == 1 && g_GhedLinkInfo[1].connected == 1; }));
  }
  // A unit of the given relay entity binds a link record.
  int bind(uint32_t relay, uint32_t linkNum, const char* from) {
    int c = -1;
    runUntil([&] { return (c = units_.connect(NPU_ADDR, linkPort_, from)) >= 0; });
    EXPECT_EQ(1, units_.sendNext(c, relay, entOf("NHEDU"), LINK_RQ_INIT, linkNum));
    LinkFrame rs;
    EXPECT_TRUE(readFrame(units_, c, &rs)) << log_.text();
    return c;
  }
  bool nextRelayed(int conn, LinkFrame* f) {
    while (readFrame(units_, conn, f))
      if (f->head.msgId != LINK_HEARTBEAT) return true;
    return false;
  }
  void fromSupervisor(uint32_t msgId, const std::string& body) {
    static CeMsgBuf buf;
    memset(&buf.head, 0, sizeof buf.head);
    buf.head.msgId = msgId;
    buf.head.bodyLen = uint32_t(body.size());
    buf.head.src = zuv_->entId;
    buf.head.dest = swcOwnEntityID;
    memcpy(buf.body, body.data(), body.size());
    ASSERT_EQ(1, zuv_->findConnected(swcOwnEntityID)->send(&buf));
  }
  LinkPeer units_;
  CeEntity* blk_ = nullptr;
  int gwu_ = -1;
  int ecu_ = -1;
};

TEST_F(HeduNpuRelay, TheLinkNumberChoosesTheLinkAndThePeerTheDestination) {
  uint32_t gteph = entOf("GTEPH");
  ASSERT_NE(gteph, entOf("ETEPH"));
  ASSERT_EQ(1, relayFrom(blk_, gteph, 0x03070010, 1, "for the ecu"));
  LinkFrame f;
  ASSERT_TRUE(nextRelayed(ecu_, &f)) << log_.text();
  EXPECT_GT(f.head.seq, 1u);
  LinkHead want = {blk_->entId, entOf("ETEPH"), f.head.seq, 11, 0x03070010, 1};
  EXPECT_EQ(linkHeadBytes(want), f.wire);
  EXPECT_EQ("for the ecu", f.body);

  ASSERT_EQ(1, relayFrom(blk_, gteph, 0x03070011, 0, "for the gwu"));
  ASSERT_TRUE(nextRelayed(gwu_, &f)) << log_.text();
  EXPECT_EQ(gteph, f.head.dest);
  EXPECT_EQ("for the gwu", f.body);

  // Outside 0-1: dropped; one line per sender and message id, then counted.
  for (uint32_t link : {5u, 5u, 0xFFFFFFFFu}) ASSERT_EQ(1, relayFrom(blk_, gteph, 0x03070012, link, "no"));
  ASSERT_EQ(1, relayFrom(blk_, gteph, 0x03070013, 0xFFFFFFFFu, "no"));
  ASSERT_EQ(1, relayFrom(blk_, gteph, 0x03070014, 0, "after"));
  ASSERT_TRUE(nextRelayed(gwu_, &f)) << log_.text();
  EXPECT_EQ(0x03070014u, f.head.msgId);
  EXPECT_EQ(4u, heduRelayCounts.badLinkNum);
  EXPECT_EQ(1, log_.countContaining("[cb_rqIPCMsgRelay] link_num(5) error"));
  EXPECT_EQ(1, log_.countContaining("[cb_rqIPCMsgRelay] link_num(-1) error"));
}

TEST_F(HeduNpuRelay, AUnitsMessageReachesTheBlockOfItsBlockId) {
  uint32_t dest = (entOf("DEREZ") & 0x00FFFF00u) | 0x02000000u;
  ASSERT_EQ(1, units_.sendNext(ecu_, ECU_RELAY + 0x100, dest, 0x03070020, 1, "to the npu block"));
  ASSERT_TRUE(runUntil([&] { return !heard[blk_->entId].empty() && heard[blk_->entId].back().msgId == IPCS_rqMsgRelay; }))
      << log_.text();
  const Heard& h = heard[blk_->entId].back();
  GhedMsgHead want = {ECU_RELAY + 0x100, dest, 2, 16, 0x03070020, 1};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&want), sizeof want) + "to the npu block", h.body);
}

// A second connection presenting the block's id goes first while it lasts;
// at its end the row goes back to the block's own connection.
TEST_F(HeduNpuRelay, ABlocksRowOutlivesASecondConnectionWithItsId) {
  CeConn* own = cmBlk.table[HEDU_ROW_VORN].conn;
  CeEntity* second = new CeEntity(blk_->entId, 1, CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL, CM_BLK_BUFF_LEN,
                                  CM_BLK_GROW_SIZE);
  ASSERT_NE(nullptr, second->requestConnection(swcOwnEntityID, "127.0.0.1", swcOwnPort, nullptr, 0, 0, CE_IPV_4));
  ASSERT_TRUE(runUntil([&] { return cmBlk.table[HEDU_ROW_VORN].conn != own; })) << log_.text();
  CeConn* seconds = cmBlk.table[HEDU_ROW_VORN].conn;
  delete second;
  ASSERT_TRUE(runUntil([&] { return cmBlk.table[HEDU_ROW_VORN].conn != seconds; })) << log_.text();
  EXPECT_EQ(own, cmBlk.table[HEDU_ROW_VORN].conn);

  heard.clear();
  uint32_t dest = (entOf("DEREZ") & 0x00FFFF00u) | 0x02000000u;
  ASSERT_EQ(1, units_.sendNext(ecu_, ECU_RELAY + 0x100, dest, 0x03070021, 1, "still heard"));
  EXPECT_TRUE(runUntil([&] { return !heard[blk_->entId].empty(); })) << log_.text();
}

TEST_F(HeduNpuRelay, SupervisorMessagesFanOutToTheSubBoards) {
  fromSupervisor(OAMS_setLogLevel, "level body");
  LinkFrame f0, f1;
  ASSERT_TRUE(nextRelayed(gwu_, &f0)) << log_.text();
  ASSERT_TRUE(nextRelayed(ecu_, &f1)) << log_.text();
  EXPECT_EQ(OAMS_setLogLevel, f0.head.msgId);
  EXPECT_EQ(zuv_->entId, f0.head.src);
  EXPECT_EQ(entOf("GZUV"), f0.head.dest) << "a GWU keeps the generic name";
  EXPECT_EQ(0u, f0.head.linkNum);
  EXPECT_EQ("level body", f0.body);
  EXPECT_EQ(entOf("EZUV"), f1.head.dest);
  EXPECT_EQ(1u, f1.head.linkNum);
  EXPECT_EQ("level body", f1.body);
  EXPECT_EQ(1, log_.countContaining("[SetDstBlk] [EZUV] => peer:3, [EZUV]"));

  // The restart notice: the record of its first word only.
  uint32_t one = 1, two = 2;
  fromSupervisor(OAMS_nfNpuRestart, std::string(reinterpret_cast<const char*>(&one), 4));
  ASSERT_TRUE(nextRelayed(ecu_, &f1)) << log_.text();
  EXPECT_EQ(OAMS_nfNpuRestart, f1.head.msgId);
  fromSupervisor(OAMS_nfNpuRestart, std::string(reinterpret_cast<const char*>(&two), 4));
  ASSERT_TRUE(runUntil([&] { return log_.mentions("[sendToSubBoard] link_num(2) error"); })) << log_.text();
  fromSupervisor(OAMS_setLogLevel, "second");
  ASSERT_TRUE(nextRelayed(gwu_, &f0)) << log_.text();
  EXPECT_EQ("second", f0.body) << "no restart notice went to link 0";
  ASSERT_TRUE(nextRelayed(ecu_, &f1));
  EXPECT_EQ("second", f1.body) << "one restart notice only to link 1";
}

TEST_F(HeduNpuRelay, AnAbsurdLengthEndsOnlyItsOwnLink) {
  LinkHead bad = {ECU_RELAY, swcOwnEntityID, 9, 0x7FFFFFFFu, LINK_HEARTBEAT, 1};
  ASSERT_EQ(1, units_.sendRaw(ecu_, linkHeadBytes(bad)));
  ASSERT_TRUE(runUntil([&] { return units_.peerClosed(ecu_); })) << log_.text();
  ASSERT_TRUE(runUntil([] { return g_GhedLinkInfo[1].connected != 1; }));
  EXPECT_EQ(1, g_GhedLinkInfo[0].connected);
  ASSERT_EQ(1, relayFrom(blk_, entOf("GTEPH"), 0x03070030, 0, "still"));
  LinkFrame f;
  ASSERT_TRUE(nextRelayed(gwu_, &f)) << log_.text();
  EXPECT_EQ("still", f.body);
  EXPECT_FALSE(units_.peerClosed(gwu_));
}

}  // namespace
