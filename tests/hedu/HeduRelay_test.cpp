// A unit's relay carrying block messages: link messages to the local block
// their destination's block id names, the local blocks' messages out on
// the link that is up, and link input in awkward pieces and sizes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "HeduFixture.h"

using namespace hedutest;

namespace {

std::string headBytes(const GhedMsgHead& h) { return std::string(reinterpret_cast<const char*>(&h), sizeof h); }

// A block that accepts nothing and reads nothing: the kernel completes
// the relay's connection and the handshake lands in a small buffer.
int deafBlock(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + 3) & 0xFF);
  return s;
}

class HeduRelayUnit : public HeduInProc {
 protected:
  void SetUp() override {
    startRelay(2, "[LINK]\nLINK_INIT_DEAD 30\n");
    npuEnt_ = entOf("NHEDU");
    ASSERT_EQ(1, npu_.listen(NPU_ADDR, linkPort_));
    vorn_ = localBlock("DEREZ");
    teph_ = localBlock("ETEPH");
    if (withDeafFarox_) {
      SwcBlkInfo info;
      ASSERT_EQ(1, uSwcGetBlkInfo("EFAROX", &info));
      deaf_ = deafBlock(info.ports[0]);
      ASSERT_GE(deaf_, 0);
    }
    supervisorStarts();
    conn_ = linkUp(npu_);
    ASSERT_TRUE(runUntil([&] { return statusOf("ETEPH").size() == 1; })) << log_.text();
  }
  int linkUp(LinkPeer& peer) {
    int c = acceptFrom(peer);
    EXPECT_GE(c, 0) << log_.text();
    LinkFrame init;
    EXPECT_TRUE(readFrame(peer, c, &init));
    answerInit(peer, c, init, npuEnt_);
    return c;
  }
  // The next frame of a connection that is not a heartbeat.
  bool nextRelayed(LinkPeer& peer, int conn, LinkFrame* f) {
    while (readFrame(peer, conn, f))
      if (f->head.msgId != LINK_HEARTBEAT) return true;
    return false;
  }
  void TearDown() override {
    if (deaf_ >= 0) close(deaf_);
    HeduInProc::TearDown();
  }
  LinkPeer npu_;
  uint32_t npuEnt_ = 0;
  int conn_ = -1;
  CeEntity* vorn_ = nullptr;
  CeEntity* teph_ = nullptr;
  bool withDeafFarox_ = false;
  int deaf_ = -1;
};

int impostorRx = 0;
void recordImpostor(CeMsg*, CeEntity*, CeConn*) { ++impostorRx; }
const CeMsgHandler impostorTable[] = {
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, recordImpostor},
    {"IPCS_nfIpcStatus", IPCS_nfIpcStatus, 1, recordImpostor},
    {nullptr, 0, 1, nullptr},
};

class HeduRelayDeafBlock : public HeduRelayUnit {
 protected:
  void SetUp() override {
    withDeafFarox_ = true;
    HeduRelayUnit::SetUp();
  }
};

TEST_F(HeduRelayUnit, LinkMessagesReachTheBlockOfTheirBlockId) {
  // System and instance bytes play no part; the header arrives in host order.
  uint32_t dest = (entOf("ETEPH") & 0x00FFFF00u) | 0x09000007u;
  ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, dest, 0x03070001, 5, "inner"));
  ASSERT_TRUE(runUntil([&] { return relayedTo("ETEPH").size() == 1; })) << log_.text();
  GhedMsgHead want = {0x01070000, dest, 2, 5, 0x03070001, 5};
  EXPECT_EQ(headBytes(want) + "inner", relayedTo("ETEPH")[0]);
  EXPECT_TRUE(relayedTo("DEREZ").empty());

  // A block without a connection: the relay's warning line, nothing else.
  ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, entOf("EFAROX"), 0x03070001, 0));
  ASSERT_TRUE(runUntil([&] { return log_.mentions("[gheduUtilProcGhedLinkRxMsg] EFAROX Conn is NULL"); }));
  // For the relay itself with an id it does not handle: ignored.
  ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, swcOwnEntityID, 0x03070001, 0));
  ASSERT_TRUE(runUntil([] { return g_GhedLinkInfo[IPC_LINK_MAIN].seq_rx == 4; }));
  runFor(50);
  EXPECT_EQ(1u, relayedTo("ETEPH").size());
  EXPECT_TRUE(relayedTo("DEREZ").empty());
  EXPECT_FALSE(npu_.peerClosed(conn_));
}

TEST_F(HeduRelayUnit, BlockMessagesGoOnTheLinkThatIsUp) {
  uint32_t gteph = entOf("GTEPH");
  // MAIN up: on MAIN whatever link_num says, the destination as given.
  ASSERT_EQ(1, relayFrom(teph_, gteph, 0x03070002, 7, "to the npu"));
  LinkFrame f;
  ASSERT_TRUE(nextRelayed(npu_, conn_, &f)) << log_.text();
  // Numbered by the link after its link-init (1001).
  EXPECT_GT(f.head.seq, 1001u);
  LinkHead want = {teph_->entId, gteph, f.head.seq, 10, 0x03070002, 7};
  EXPECT_EQ(linkHeadBytes(want), f.wire);
  EXPECT_EQ("to the npu", f.body);

  // MAIN lost, MAIN2 up: on MAIN2.
  LinkPeer npu2;
  ASSERT_EQ(1, npu2.listen(NPU2_ADDR, linkPort_));
  npu_.close(conn_);
  ASSERT_TRUE(runUntil([] { return g_GhedLinkInfo[IPC_LINK_MAIN].connected != 1; })) << log_.text();
  int c2 = linkUp(npu2);
  ASSERT_TRUE(runUntil([] { return g_GhedLinkInfo[IPC_LINK_MAIN2].connected == 1; })) << log_.text();
  ASSERT_EQ(1, relayFrom(teph_, gteph, 0x03070003, 0, "to the npu2"));
  ASSERT_TRUE(nextRelayed(npu2, c2, &f)) << log_.text();
  EXPECT_EQ(0x03070003u, f.head.msgId);
  EXPECT_EQ("to the npu2", f.body);

  // Neither up: lost with the fail-over warning.
  npu2.close(c2);
  ASSERT_TRUE(runUntil([] { return g_GhedLinkInfo[IPC_LINK_MAIN2].connected != 1; })) << log_.text();
  ASSERT_EQ(1, relayFrom(teph_, gteph, 0x03070004, 0, "lost"));
  ASSERT_TRUE(runUntil([&] {
    return log_.mentions("[cb_rqIPCMsgRelay] linkInfo->tcp_conn_fo == NULL - error : link_num=1, linkInfo->connected=");
  })) << log_.text();
  // Every message meets the lost link while it is down: the warning and its
  // dump go out once for the sender, then are counted.
  auto sent = [] { return g_GhedLinkInfo[IPC_LINK_MAIN].seq_tx + g_GhedLinkInfo[IPC_LINK_MAIN2].seq_tx; };
  const uint32_t before = sent();
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(1, relayFrom(teph_, gteph, 0x03070010 + i, 0, "lost too"));
  ASSERT_TRUE(runUntil([&] { return sent() == before + 4; })) << log_.text();
  EXPECT_EQ(1, log_.countContaining("tcp_conn_fo == NULL - error")) << log_.text();
}

// The relay dials its local blocks; a program that has the access code and
// presents a block's id gets none of the block's messages and puts nothing
// on the link, while the block's own connection does both.
TEST_F(HeduRelayUnit, ABlockIdOverAConnectionTheRelayDidNotOpenIsNotHeardNorSentTo) {
  impostorRx = 0;
  CeEntity* impostor = new CeEntity(teph_->entId, uint32_t(unitType_), CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL,
                                    CM_BLK_BUFF_LEN, CM_BLK_GROW_SIZE);
  peers_.push_back(impostor);
  impostor->registerMsgHandler(impostorTable);
  ASSERT_NE(nullptr, impostor->requestConnection(swcOwnEntityID, "127.0.0.1", swcOwnPort, nullptr, 0, 0, CE_IPV_4));
  ASSERT_TRUE(runUntil([&] { return impostor->findConnected(swcOwnEntityID) != nullptr; }));
  runFor(50);
  // A link message for the block reaches the block's own connection only.
  ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, entOf("ETEPH"), 0x03070001, 5, "inner"));
  ASSERT_TRUE(runUntil([&] { return relayedTo("ETEPH").size() == 1; })) << log_.text();
  runFor(50);
  EXPECT_EQ(0, impostorRx);
  // The other's relayed message stays off the link; the block's goes out.
  log_.clear();
  ASSERT_EQ(1, relayFrom(impostor, entOf("GTEPH"), 0x03070002, 0, "forged"));
  EXPECT_TRUE(runUntil([&] { return log_.mentions("not the block's own connection to that peer"); })) << log_.text();
  ASSERT_EQ(1, relayFrom(teph_, entOf("GTEPH"), 0x03070003, 0, "own"));
  LinkFrame f;
  ASSERT_TRUE(nextRelayed(npu_, conn_, &f)) << log_.text();
  EXPECT_EQ(0x03070003u, f.head.msgId);
  EXPECT_EQ("own", f.body);
}

// The relay's rows go by block name: another instance of a block it dials
// (an id it never dialled) takes neither the block's row nor its link
// messages, and leaving does not empty the row.
TEST_F(HeduRelayUnit, AnotherInstanceOfADialledBlockTakesNotItsRow) {
  impostorRx = 0;
  CeEntity* impostor = new CeEntity(teph_->entId | 1u, uint32_t(unitType_), CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL,
                                    CM_BLK_BUFF_LEN, CM_BLK_GROW_SIZE);
  peers_.push_back(impostor);
  impostor->registerMsgHandler(impostorTable);
  CeConn* out = impostor->requestConnection(swcOwnEntityID, "127.0.0.1", swcOwnPort, nullptr, 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, out);
  ASSERT_TRUE(runUntil([&] { return impostor->findConnected(swcOwnEntityID) != nullptr; }));
  runFor(50);
  ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, entOf("ETEPH"), 0x03070001, 5, "first"));
  ASSERT_TRUE(runUntil([&] { return relayedTo("ETEPH").size() == 1; })) << log_.text();
  runFor(50);
  EXPECT_EQ(0, impostorRx);
  // Gone again: the block's own connection still holds the row.
  impostor->requestDisConn(out);
  runFor(100);
  ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, entOf("ETEPH"), 0x03070002, 5, "second"));
  ASSERT_TRUE(runUntil([&] { return relayedTo("ETEPH").size() == 2; })) << log_.text();
  EXPECT_FALSE(log_.mentions("[gheduUtilProcGhedLinkRxMsg] ETEPH Conn is NULL")) << log_.text();
}

TEST_F(HeduRelayUnit, AwkwardLinkInputArrivesIntact) {
  // One byte at a time.
  GhedMsgHead h = {0x01070000, entOf("DEREZ"), 2, 200, 0x03070005, 0};
  std::string one = pattern(200);
  LinkHead lh = {h.srcEntId, h.dstEntId, h.seqNo, h.bodyLen, h.msgId, h.linkNo};
  std::string wire = linkHeadBytes(lh) + one;
  for (char c : wire) {
    ASSERT_EQ(1, npu_.sendRaw(conn_, std::string(1, c)));
    runFor(1);
  }
  ASSERT_TRUE(runUntil([&] { return relayedTo("DEREZ").size() == 1; })) << log_.text();
  EXPECT_EQ(headBytes(h) + one, relayedTo("DEREZ")[0]);

  // Fifty messages in one segment, each a different size.
  std::string segment;
  std::vector<std::string> sent;
  for (uint32_t i = 0; i < 50; ++i) {
    std::string body = pattern(i * 13);
    GhedMsgHead m = {0x01070000, entOf("DEREZ"), 3 + i, uint32_t(body.size()), 0x03070100 + i, 0};
    segment += linkHeadBytes({m.srcEntId, m.dstEntId, m.seqNo, m.bodyLen, m.msgId, m.linkNo}) + body;
    sent.push_back(headBytes(m) + body);
  }
  ASSERT_EQ(1, npu_.sendRaw(conn_, segment));
  ASSERT_TRUE(runUntil([&] { return relayedTo("DEREZ").size() == 51; })) << log_.text();
  std::vector<std::string> got = relayedTo("DEREZ");
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], got[i + 1]) << "message " << i;
}

TEST_F(HeduRelayUnit, LengthsBeyondALocalConnectionAreRefusedWithoutHarm) {
  // The largest that a block connection carries arrives whole; one above is
  // dropped with its line, and the relay serves on.
  uint32_t room = CM_BLK_BUFF_LEN - CE_MSG_HEAD_LEN - HEDU_HEAD_LEN;
  std::string big = pattern(room);
  ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, entOf("DEREZ"), 0x03070006, 0, big));
  ASSERT_TRUE(runUntil([&] { return relayedTo("DEREZ").size() == 1; }, 5000)) << log_.text();
  EXPECT_EQ(big, relayedTo("DEREZ")[0].substr(HEDU_HEAD_LEN));
  ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, entOf("DEREZ"), 0x03070007, 0, pattern(room + 1)));
  ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, entOf("DEREZ"), 0x03070008, 0, "after"));
  ASSERT_TRUE(runUntil([&] { return relayedTo("DEREZ").size() == 2; })) << log_.text();
  EXPECT_EQ("after", relayedTo("DEREZ")[1].substr(HEDU_HEAD_LEN));
  EXPECT_EQ(1u, heduRelayCounts.tooLong);
  EXPECT_TRUE(log_.mentions("msg_id=0x03070007 of 40033 bytes for DEREZ dropped"));

  // A block's relay body shorter than its header announces is refused; extra
  // bytes behind the inner body do not reach the link.
  ASSERT_EQ(1, relayFrom(teph_, entOf("GTEPH"), 0x03070009, 0, "x"));
  LinkFrame f;
  ASSERT_TRUE(nextRelayed(npu_, conn_, &f));
  CeConn* c = teph_->findConnected(swcOwnEntityID);
  ASSERT_NE(nullptr, c);
  static CeMsgBuf buf;
  GhedMsgHead lying = {teph_->entId, entOf("GTEPH"), 0, 500, 0x0307000A, 0};
  memset(&buf.head, 0, sizeof buf.head);
  buf.head.msgId = IPCS_rqMsgRelay;
  buf.head.bodyLen = sizeof lying + 10;
  memcpy(buf.body, &lying, sizeof lying);
  ASSERT_EQ(1, c->send(&buf));
  ASSERT_EQ(1, relayFrom(teph_, entOf("GTEPH"), 0x0307000B, 0, "kept", "trailing bytes"));
  ASSERT_TRUE(nextRelayed(npu_, conn_, &f)) << log_.text();
  EXPECT_EQ(0x0307000Bu, f.head.msgId);
  EXPECT_EQ("kept", f.body);
  EXPECT_EQ(1u, heduRelayCounts.refusedHead);
  ASSERT_EQ(1, relayFrom(teph_, entOf("GTEPH"), 0x0307000C, 0, "next"));
  ASSERT_TRUE(nextRelayed(npu_, conn_, &f)) << log_.text();
  EXPECT_EQ(0x0307000Cu, f.head.msgId);
  EXPECT_FALSE(npu_.peerClosed(conn_));
}

// What a linked peer repeats in every frame costs a few lines: a block
// without a connection named 200 times gives one line; a block that does
// not read gives one line per kind, naming why the send failed.
TEST_F(HeduRelayDeafBlock, ALinkedPeersRepeatsAreLoggedOnce) {
  // Block id 0x0777: no block of the unit.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, 0x02077700, 0x03070001, 0, "x"));
  ASSERT_TRUE(runUntil([] { return g_GhedLinkInfo[IPC_LINK_MAIN].seq_rx == 201; })) << log_.text();
  EXPECT_EQ(1, log_.countContaining("Conn is NULL")) << log_.text();

  ASSERT_TRUE(runUntil([] { return cmBlk.table[HEDU_ROW_FAROX].conn != nullptr; }, 5000)) << log_.text();
  // The queue would grow to 64 MB before a send fails; a smaller limit
  // shows the same failure sooner.
  CeConn* deaf = cmBlk.table[HEDU_ROW_FAROX].conn;
  ASSERT_NE(nullptr, deaf->OutgoingMsgs);
  deaf->OutgoingMsgs->mSizeLimit = 256000;
  const std::string body = pattern(30000);
  int sent = 0;
  auto failed = [&] { return log_.mentions("] - error("); };
  while (sent < 4000 && !failed()) {
    if (npu_.sendNext(conn_, 0x01070000, entOf("EFAROX"), 0x03070002, 0, body) == 1) ++sent;
    testLoopPass(0);
  }
  ASSERT_TRUE(failed()) << sent << " messages sent";
  for (int i = 0; i < 50; ++i) ASSERT_EQ(1, npu_.sendNext(conn_, 0x01070000, entOf("EFAROX"), 0x03070002, 0, "y"));
  runFor(300);
  EXPECT_EQ(1, log_.countContaining("] - error(the peer does not read: outgoing queue full")) << log_.text();
  EXPECT_EQ(1, log_.countContaining("] - error : msg_id=0x03070002")) << log_.text();
  EXPECT_EQ(1, log_.countContaining("[CeConn::send] OutgoingMsgs->mSetPayload(")) << log_.text();
  EXPECT_FALSE(log_.mentions("error(Success)"));
  EXPECT_FALSE(npu_.peerClosed(conn_));
}

}  // namespace
